// What an endpoint's error body says, in one short line: the provider's own message
// from a JSON error object, the title of an HTML page, or the first line of plain text.
// Bodies come from outside, so the line holds no control characters and is bounded.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace tovi::llm {

inline constexpr size_t kMaxErrorSummary = 300;

struct ErrorBodySummary {
  std::string Message;  // empty for an empty body
  std::string Code;     // the provider's error code or type, when it gave one
};

ErrorBodySummary summarizeErrorBody(std::string_view body);

// The same for an error object ({"message": ..., "code": ...}) or an error string that
// arrived inside a stream; false when value is neither.
bool summarizeErrorValue(const json::Json& value, ErrorBodySummary& out);

}  // namespace tovi::llm
