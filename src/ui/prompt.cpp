/*
 * Separates a command's captured output from a shell prompt printed after it. Line breaks are
 * first turned into plain line feeds, trailing blank lines are dropped by walking back from the
 * end, and the last remaining line is stripped of escape sequences and tested by the isShellPrompt
 * heuristic. stripShellPrompt then drops that line, while splitAtFinalPrompt returns it apart from
 * the output above.
 */
#include "ui/prompt.h"

#include <algorithm>
#include <utility>

#include "base/format.h"
#include "base/text.h"

namespace tovi::ui {

namespace {

bool isBlank(std::string_view line) {
  return line.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos;
}

// The text without its last line (and the line feed before it), and that line.
std::pair<std::string_view, std::string_view> splitLast(std::string_view text) {
  size_t nl = text.rfind('\n');
  // With no line feed the head is a default string_view whose data is null, which callers use to
  // tell "no earlier line" from an empty one.
  if (nl == std::string_view::npos) return {std::string_view(), text};
  return {text.substr(0, nl), text.substr(nl + 1)};
}

// The text without its blank last lines; empty when every line is blank. Read from the
// end, so a command's megabytes of output are not split into lines for it.
std::string_view withoutBlankTail(std::string_view text) {
  // Example: "a\n\n" gives "a\n", then "a", whose last line is not blank, so "a" is returned.
  for (;;) {
    auto [head, last] = splitLast(text);
    if (!isBlank(last)) return text;
    if (head.data() == nullptr) return std::string_view();
    text = head;
  }
}

std::string cleanLine(std::string_view line) {
  return text::trimSpace(text::stripANSI(line));
}

}  // namespace

bool isShellPrompt(std::string_view line) {
  std::string t = text::trimSpace(line);
  if (t.empty()) return false;
  if (t.back() != '$' && t.back() != '#') return false;
  // A bare "$" or "#" needs context: "]$", "]#", "@" with ":", a slash or a tilde; "/srv$" passes,
  // "ab$" fails.
  if (t == "$" || t == "#") return false;
  auto has = [&](std::string_view s) { return t.find(s) != std::string::npos; };
  return has("]$") || has("]#") || (has("@") && has(":")) || has("/") || has("~");
}

bool detectShellPrompt(std::string_view text) {
  for (const auto& line : text::splitLines(text)) {
    if (!text::trimSpace(line).empty() && isShellPrompt(line)) return true;
  }
  return false;
}

std::string trimTrailingBreaks(std::string text) {
  size_t end = text.find_last_not_of("\n\r ");
  // npos means the text is all breaks and blanks, so everything is erased.
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

std::string normalizeLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
    } else if (i + 1 >= text.size() || text[i + 1] != '\n') {
      out += '\n';
    }
  }
  return out;
}

std::string stripShellPrompt(std::string_view output, const logger::Logger& log) {
  if (output.empty()) return std::string();
  std::string normal = normalizeLineBreaks(output);
  log.Debug("stripShellPromptFromOutput: {} lines in output",
            std::count(normal.begin(), normal.end(), '\n') + 1);

  std::string_view kept = withoutBlankTail(normal);
  if (kept.empty()) return std::string();

  auto [head, last] = splitLast(kept);
  std::string clean = cleanLine(last);
  log.Debug("stripShellPromptFromOutput: lastLine={}, cleanLine={}", lazyQuote(last),
            lazyQuote(clean));
  if (isShellPrompt(clean)) {
    log.Debug("Stripping shell prompt from output: {}", lazyQuote(clean));
    // A null head means the prompt was the only line, so nothing is left.
    kept = head.data() ? withoutBlankTail(head) : std::string_view();
  } else {
    log.Debug("stripShellPromptFromOutput: not a shell prompt");
  }
  return std::string(kept);
}

std::optional<PromptSplit> splitAtFinalPrompt(std::string_view text) {
  std::string normal = normalizeLineBreaks(text);
  std::string_view kept = withoutBlankTail(normal);
  if (kept.empty()) return std::nullopt;
  auto [head, last] = splitLast(kept);
  std::string clean = cleanLine(last);
  if (!isShellPrompt(clean)) return std::nullopt;
  PromptSplit r;
  // Blank lines right above the prompt are kept here, unlike in stripShellPrompt.
  r.output = std::string(head);
  r.prompt = std::move(clean);
  return r;
}

}  // namespace tovi::ui
