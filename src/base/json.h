// The one place that turns JSON values into text and text into JSON values.
// Maps built by the system use nlohmann::json (keys in ascending byte order);
// records with a fixed field order use nlohmann::ordered_json.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace tovi::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Serialises compactly (indent < 0) or with the given indent. Invalid UTF-8 in strings
// is replaced with U+FFFD, and '<', '>', '&' are written as \u003c, \u003e, \u0026 so
// the text can be embedded anywhere.
std::string dump(const Json& value, int indent = -1);
std::string dump(const OrderedJson& value, int indent = -1);
// The same text, handed to write in pieces of about 64 KiB as it is produced, for values
// too large to be held as one text as well. The first error write returns ends it.
Error dumpTo(const Json& value, int indent, const std::function<Error(std::string_view)>& write);
Error dumpTo(const OrderedJson& value, int indent,
             const std::function<Error(std::string_view)>& write);

// Parses without throwing. The error text reads like "invalid character 'x' at line 1,
// column 3" or "unexpected end of JSON input".
Result<Json> parse(std::string_view text);
Result<OrderedJson> parseOrdered(std::string_view text);

}  // namespace tovi::json
