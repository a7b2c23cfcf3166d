// Decides whether a typed shell command is finished or continues on another line:
// open quotes, open brackets and a trailing backslash all ask for more input.
#pragma once

#include <string_view>

namespace tovi::ui {

class InputValidator {
 public:
  bool IsCommandComplete(std::string_view text) const;
  bool areQuotesClosed(std::string_view text) const;
  bool areBracketsClosed(std::string_view text) const;
  bool hasLineContinuation(std::string_view text) const;
};

}  // namespace tovi::ui
