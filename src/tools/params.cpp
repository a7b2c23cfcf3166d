/*
 * Turns a call's parameter map into a FieldReader. The map is written as JSON text and parsed
 * back; null becomes an empty record and anything else must be an object. describe formats each
 * mismatch as a "failed to parse params" error naming the key, the JSON kind received and the
 * expected type. The schema helpers build the property and object fragments the tools declare.
 */
#include "tools/params.h"

#include <exception>

#include <fmt/format.h>

namespace tovi::tools {
namespace {

std::string kindOf(const json::Json& v) {
  switch (v.type()) {
    case json::Json::value_t::boolean:
      return "bool";
    case json::Json::value_t::string:
      return "string";
    case json::Json::value_t::array:
      return "array";
    case json::Json::value_t::object:
      return "object";
    case json::Json::value_t::number_integer:
    case json::Json::value_t::number_unsigned:
    case json::Json::value_t::number_float:
      // A number names its value, as in "cannot unmarshal number 10.5 into parameter ...".
      return "number " + json::dump(v);
    default:
      return "value";
  }
}

std::string_view typeOf(json::Expected expected) {
  // Booleans read as "bool"; every other expected type uses the reader's own noun.
  return expected == json::Expected::Boolean ? "bool" : json::expectedNoun(expected);
}

Error describe(const json::Mismatch& m) {
  // An empty key stands for the value as a whole rather than one parameter.
  std::string problem = m.key.empty()
                            ? fmt::format("cannot unmarshal {} into an object", kindOf(m.got))
                            : fmt::format("cannot unmarshal {} into parameter \"{}\" of type {}",
                                          kindOf(m.got), m.key, typeOf(m.expected));
  return wrap("failed to parse params", Error(problem));
}

// A model writes numbers as it likes: 45.0 is as good as 45.
constexpr json::ReadRules kRules{describe, true, false, true};

}  // namespace

Result<json::FieldReader> readParams(const Params& params) {
  std::string text;
  try {
    // dump can throw, and the exception's text becomes the error.
    text = json::dump(params);
  } catch (const std::exception& e) {
    return Error(fmt::format("failed to marshal params: {}", e.what()));
  }
  auto parsed = json::parse(text);
  if (!parsed) return wrap("failed to parse params", parsed.error());
  // No parameters at all (null) read as an empty record.
  bool none = parsed->is_null();
  json::FieldReader reader(std::move(*parsed), kRules);
  if (!none) reader.expectObject();
  if (reader.error()) return reader.error();
  return Result<json::FieldReader>(std::move(reader));
}

bool defaultsToTrue(const Params& params, std::string_view key, bool decoded) {
  // A map that is not an object, null included, has no such key, so true applies. Example:
  // {"respect_git_ignore": false} keeps false, while {} or a null value gives true.
  if (!params.is_object()) return true;
  auto it = params.find(key);
  if (it == params.end() || it->is_null()) return true;
  return decoded;
}

}  // namespace tovi::tools

namespace tovi::tools {

Params schemaProperty(std::string_view type, std::string_view description) {
  return Params{{"type", type}, {"description", description}};
}

Params objectSchema(Params properties, std::vector<std::string> required) {
  return Params{{"type", "object"}, {"properties", std::move(properties)}, {"required", required}};
}

}  // namespace tovi::tools
