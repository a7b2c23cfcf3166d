// Recognises shell prompt lines, so that a prompt printed after a command's output
// can be told apart from the output itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "logger/logger.h"

namespace tovi::ui {

// One line that looks like a bash prompt ("user@host:~$", "[root@box tmp]#", "/srv$").
bool isShellPrompt(std::string_view line);
// True when any line of the text is a prompt.
bool detectShellPrompt(std::string_view text);

// The text without trailing line feeds, carriage returns and blanks.
std::string trimTrailingBreaks(std::string text);

// CR LF and lone CR become LF.
std::string normalizeLineBreaks(std::string_view text);

// A command's output without the trailing blank lines and without a final prompt line
// (with the blank lines directly above it). The result has no carriage returns; an empty
// text stays empty.
std::string stripShellPrompt(std::string_view output, const logger::Logger& log);

struct PromptSplit {
  std::string output;  // the lines above the prompt, joined with line feeds
  std::string prompt;  // the prompt line without escape sequences, trimmed
};

// When the last non-blank line of the text is a prompt: the output above it. Used when
// no hook signals tell where a command ends.
std::optional<PromptSplit> splitAtFinalPrompt(std::string_view text);

}  // namespace tovi::ui
