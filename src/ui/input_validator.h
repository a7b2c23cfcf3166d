// Decides whether a typed shell command is finished or continues on another line:
// open quotes, open brackets, an unfinished here-document or case, and a trailing
// backslash all ask for more input. The text is read the way bash reads it: nothing
// escapes inside single quotes, and comments, here-document bodies and case patterns
// are not searched for quotes or brackets.
#pragma once

#include <string>
#include <string_view>

namespace tovi::ui {

class InputValidator {
 public:
  bool IsCommandComplete(std::string_view text) const;
  // Why the text is not complete, for the status line ("unclosed ' quote"); empty when it
  // is complete.
  std::string whyIncomplete(std::string_view text) const;
  bool areQuotesClosed(std::string_view text) const;
  bool areBracketsClosed(std::string_view text) const;
  bool hasLineContinuation(std::string_view text) const;
};

}  // namespace tovi::ui
