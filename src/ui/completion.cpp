#include "ui/completion.h"

#include <algorithm>
#include <chrono>

#include "base/context.h"
#include "base/process.h"
#include "base/text.h"

namespace tovi::ui {

namespace {

// A completion that takes longer than this (a hung automounter, a huge directory on a
// slow network share) is abandoned rather than left running.
constexpr auto kCompgenTimeout = std::chrono::seconds(5);
// Enough for the first lines of any listing; compgen -c alone prints thousands of names.
constexpr size_t kCompgenOutputLimit = 256 * 1024;

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSpace(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !isSpace(s[i])) ++i;
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

}  // namespace

std::vector<std::string> getCompletions(std::string_view text, const std::string& cwd,
                                        const logger::Logger& log) {
  std::vector<std::string> words = fields(text);
  if (words.empty()) return {};
  const bool endsWithBlank = text.back() == ' ';
  if (words.size() == 1 && !endsWithBlank) return getCommandCompletions(words[0], cwd, log);
  if (endsWithBlank) return getFileCompletions("", cwd, log);
  return getFileCompletions(words.back(), cwd, log);
}

std::vector<std::string> getCommandCompletions(std::string_view word, const std::string& cwd,
                                               const logger::Logger& log) {
  return runCompgenCommand("-c", word, cwd, log);
}

std::vector<std::string> getFileCompletions(std::string_view word, const std::string& cwd,
                                            const logger::Logger& log) {
  return runCompgenCommand("-f", word, cwd, log);
}

std::vector<std::string> runCompgenCommand(std::string_view flag, std::string_view word,
                                           const std::string& cwd, const logger::Logger& log) {
  // The script is fixed; the word arrives as $1, which bash never parses as code.
  std::string script;
  if (flag == "-c") {
    script = "compgen -c -- \"$1\"";
  } else if (flag == "-f") {
    script = "compgen -f -- \"$1\"";
  } else {
    log.Debug("compgen error: unknown completion kind {}", std::string(flag));
    return {};
  }

  ProcessOptions opts;
  opts.args = {"bash", "-c", script, "bash", std::string(word)};
  opts.dir = cwd;
  opts.outputLimit = kCompgenOutputLimit;
  Context ctx = Context::withTimeout(Context::background(), kCompgenTimeout);
  Result<ProcessOutput> run = runProcess(ctx, opts);
  if (!run.ok()) {
    log.Debug("compgen error: {}", run.error().message());
    return {};
  }
  if (Error err = exitError(*run)) {
    log.Debug("compgen error: {}", err.message());
    return {};
  }

  // compgen -c names a command once per place it is found (builtin, each PATH
  // directory); one name is one completion.
  std::vector<std::string> out;
  for (const auto& line : text::splitLines(text::trimSpace(run->out))) {
    if (out.size() >= kMaxCompletions) break;
    std::string t = text::trimSpace(line);
    if (!t.empty() && std::find(out.begin(), out.end(), t) == out.end())
      out.push_back(std::move(t));
  }
  return out;
}

std::string findCommonPrefix(const std::vector<std::string>& items) {
  if (items.empty()) return std::string();
  std::string prefix = items.front();
  for (const auto& item : items) {
    size_t n = 0;
    while (n < prefix.size() && n < item.size() && prefix[n] == item[n]) ++n;
    prefix.resize(n);
  }
  return prefix;
}

std::string getLastWord(std::string_view text) {
  // A text ending in a blank is about to start a new word; the word before the blank is
  // finished and must not be replaced by a completion.
  if (text.empty() || isSpace(text.back())) return std::string();
  std::vector<std::string> words = fields(text);
  return words.empty() ? std::string() : words.back();
}

std::optional<std::string> applyCompletionText(std::string_view current, std::string_view partial,
                                               std::string_view completion) {
  std::string word = getLastWord(partial);
  if (word.empty()) return std::string(current) + std::string(completion);
  size_t at = current.rfind(word);
  if (at == std::string_view::npos) return std::nullopt;
  return std::string(current.substr(0, at)) + std::string(completion);
}

}  // namespace tovi::ui
