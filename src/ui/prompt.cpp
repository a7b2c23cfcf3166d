#include "ui/prompt.h"

#include <vector>

#include "base/format.h"
#include "base/text.h"

namespace tovi::ui {

namespace {

bool isBlank(std::string_view line) {
  return text::trimSpace(line).empty();
}

std::string cleanLine(std::string_view line) {
  return text::trimSpace(text::stripANSI(line));
}

std::string joinRange(const std::vector<std::string>& lines, size_t n) {
  std::vector<std::string> head(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(n));
  return text::join(head, "\n");
}

}  // namespace

bool isShellPrompt(std::string_view line) {
  std::string t = text::trimSpace(line);
  if (t.empty()) return false;
  if (t.back() != '$' && t.back() != '#') return false;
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
  std::vector<std::string> lines = text::splitLines(normalizeLineBreaks(output));
  log.Debug("stripShellPromptFromOutput: {} lines in output", lines.size());

  size_t n = lines.size();
  while (n > 0 && isBlank(lines[n - 1])) --n;
  if (n == 0) return std::string();

  std::string clean = cleanLine(lines[n - 1]);
  log.Debug("stripShellPromptFromOutput: lastLine={}, cleanLine={}", lazyQuote(lines[n - 1]),
            lazyQuote(clean));
  if (isShellPrompt(clean)) {
    log.Debug("Stripping shell prompt from output: {}", lazyQuote(clean));
    --n;
    while (n > 0 && isBlank(lines[n - 1])) --n;
  } else {
    log.Debug("stripShellPromptFromOutput: not a shell prompt");
  }
  return joinRange(lines, n);
}

std::optional<PromptSplit> splitAtFinalPrompt(std::string_view text) {
  std::vector<std::string> lines = text::splitLines(normalizeLineBreaks(text));
  size_t n = lines.size();
  while (n > 0 && isBlank(lines[n - 1])) --n;
  if (n == 0) return std::nullopt;
  std::string clean = cleanLine(lines[n - 1]);
  if (!isShellPrompt(clean)) return std::nullopt;
  PromptSplit r;
  r.output = joinRange(lines, n - 1);
  r.prompt = std::move(clean);
  return r;
}

}  // namespace tovi::ui
