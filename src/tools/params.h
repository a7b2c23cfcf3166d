// Decoding of a call's parameter map into a tool's own parameter record, shared by the
// built-in tools. The map goes through its JSON text first, so a whole number the model
// wrote as 45.0 reads as the integer 45, while 10.5 or "10" for an integer fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/json_reader.h"
#include "base/result.h"
#include "tools/registry.h"

namespace tovi::tools {

// Fails with "failed to marshal params: ..." when the map cannot be written as JSON, and
// with "failed to parse params: ..." when it is not an object. The reader's failures read
// "failed to parse params: cannot unmarshal string into parameter "include" of type array
// of strings".
Result<json::FieldReader> readParams(const Params& params);

// A boolean parameter that defaults to true: absent or null counts as true; any other
// value is read from the decoded record.
bool defaultsToTrue(const Params& params, std::string_view key, bool decoded);

}  // namespace tovi::tools

namespace tovi::tools {

// One property of a parameter schema: {"type": type, "description": description}.
Params schemaProperty(std::string_view type, std::string_view description);
// {"type": "object", "properties": properties, "required": required}.
Params objectSchema(Params properties, std::vector<std::string> required);

}  // namespace tovi::tools
