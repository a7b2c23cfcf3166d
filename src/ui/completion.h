// Tab completion through bash's own compgen builtin, run as a separate process in the
// interactive shell's directory. The word being completed is handed to bash as data,
// never as part of a script, so nothing in it can run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logger/logger.h"

namespace tovi::ui {

// At most this many completions are returned.
inline constexpr size_t kMaxCompletions = 20;

// Command names for a lone first word, file names otherwise (for the empty word when the
// text ends with a blank, and for a first word holding a "/"). Directories end with "/". cwd: the directory to complete file names in ("" = ours).
std::vector<std::string> getCompletions(std::string_view text, const std::string& cwd,
                                        const logger::Logger& log);
std::vector<std::string> getCommandCompletions(std::string_view word, const std::string& cwd,
                                               const logger::Logger& log);
std::vector<std::string> getFileCompletions(std::string_view word, const std::string& cwd,
                                            const logger::Logger& log);
// flag: "-c" (command names) or "-f" (file names); anything else gives nothing.
std::vector<std::string> runCompgenCommand(std::string_view flag, std::string_view word,
                                           const std::string& cwd, const logger::Logger& log);

// The word the cursor is in at the end of text, read as bash reads it: raw is the text as
// typed (quotes and backslashes included), value the word they stand for ("my\ fi" is the
// value "my fi"). first: the word is in command position.
struct ShellWord {
  std::string raw;
  std::string value;
  bool first = true;
};
ShellWord lastShellWord(std::string_view text);
// value written so that bash reads it back as one word with exactly that value: special
// characters escaped with a backslash, control characters in $'...' form. A trailing "/"
// (a directory) stays as it is.
std::string quoteWord(std::string_view value);

// Longest common prefix, byte by byte.
std::string findCommonPrefix(const std::vector<std::string>& items);
// The value of the last word (empty when text ends with a blank).
std::string getLastWord(std::string_view text);
// The editor text after completing: current up to the last occurrence of partial's last
// word as typed, followed by the completion quoted for the shell (or current + the quoted
// completion when that word is empty); nullopt when the word no longer occurs in current.
std::optional<std::string> applyCompletionText(std::string_view current, std::string_view partial,
                                               std::string_view completion);

}  // namespace tovi::ui
