// Internal to the config library: typed reading of JSON members with errors that name
// the offending key, the MCP server maps shared by config.json and subagents.json,
// and bounded whole-file reads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "base/json_reader.h"
#include "base/result.h"
#include "config/config.h"

namespace tovi::config::detail {

using json::Json;
using json::OrderedJson;

// Reads one object of the configuration files; anything but an object fails. path is its
// dotted position, used to name keys in errors ("" = root): 'invalid value for
// "providers.x.model": expected string, got number'.
json::FieldReader fieldReader(const Json& object, std::string path);
// The dotted position of key inside the object at path.
std::string pathOf(const std::string& path, std::string_view key);

// Decodes an "mcpServers" object into the enabled servers. An entry with a bad name or
// a bad value is skipped and described in *warnings: one bad entry must not cost the
// others. subAgent names the owning sub-agent in the texts, or is null at the root of
// config.json.
std::vector<MCPServerConfig> decodeMCPServers(const Json& servers, const std::string* subAgent,
                                              std::vector<std::string>& warnings);
// The "mcpServers" object keyed by each server's Name; a later entry replaces an earlier one.
OrderedJson encodeMCPServers(const std::vector<MCPServerConfig>& servers);

// Whole file contents. A missing file sets *missing (when given) and returns an error.
// Files beyond a generous limit are refused rather than read into memory.
Result<std::string> readFile(const std::string& path, bool* missing = nullptr);

}  // namespace tovi::config::detail
