// Internal to the config library: typed reading of JSON members with errors that name
// the offending key, the MCP server maps shared by config.json and subagents.json,
// and bounded whole-file reads.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "base/result.h"
#include "config/config.h"

namespace tovi::config::detail {

using json::Json;
using json::OrderedJson;

// Reads members of one object. Absent and null members leave the target untouched;
// the first member of the wrong type is remembered and later reads do nothing, so a
// decoder can read every field and check error() once.
class FieldReader {
 public:
  // path is the dotted position of the object, used to name keys in errors ("" = root).
  FieldReader(const Json& object, std::string path);

  void read(std::string_view key, std::string& out);
  void read(std::string_view key, int& out);
  void read(std::string_view key, double& out);
  void read(std::string_view key, bool& out);
  void read(std::string_view key, std::optional<bool>& out);
  void read(std::string_view key, std::optional<int>& out);
  void read(std::string_view key, std::vector<std::string>& out);
  void read(std::string_view key, std::map<std::string, std::string>& out);
  // An object member kept undecoded; nullptr when absent, null or of the wrong type.
  const Json* readObject(std::string_view key);

  std::string pathOf(std::string_view key) const;
  const Error& error() const { return err_; }

 private:
  const Json* member(std::string_view key) const;
  void fail(std::string_view key, std::string_view expected, const Json& got);

  const Json& object_;
  std::string path_;
  Error err_;
};

// Fails unless value is an object; path names it unless it is the whole value being read.
Error expectObject(const Json& value, const std::string& path);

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
