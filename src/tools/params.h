// Decoding of a call's parameter map into a tool's own parameter record, shared by the
// built-in tools. The map goes through its JSON text first, so a whole number the model
// wrote as 45.0 reads as the integer 45, while 10.5 or "10" for an integer fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "tools/registry.h"

namespace tovi::tools {

class ParamDecoder {
 public:
  // Fails with "failed to marshal params: ..." when the map cannot be written as JSON.
  static Result<ParamDecoder> New(const Params& params);

  // Absent and null members leave the target untouched; a member of the wrong type is
  // remembered, later reads do nothing, and error() reports it as
  // "failed to parse params: ...".
  ParamDecoder& read(std::string_view key, std::string& out);
  ParamDecoder& read(std::string_view key, int& out);
  ParamDecoder& read(std::string_view key, bool& out);
  ParamDecoder& read(std::string_view key, std::vector<std::string>& out);

  Error error() const;

 private:
  explicit ParamDecoder(json::Json value) : value_(std::move(value)) {}
  const json::Json* member(std::string_view key) const;
  void fail(std::string_view key, std::string_view type, const json::Json& got);

  json::Json value_;
  std::string problem_;
};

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
