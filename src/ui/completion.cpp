#include "ui/completion.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "base/context.h"
#include "base/process.h"
#include "base/text.h"

namespace tovi::ui {

namespace {

namespace fs = std::filesystem;

// A completion that takes longer than this (a hung automounter, a huge directory on a
// slow network share) is abandoned rather than left running.
constexpr auto kCompgenTimeout = std::chrono::seconds(5);
// Enough for the first lines of any listing; compgen -c alone prints thousands of names.
constexpr size_t kCompgenOutputLimit = 256 * 1024;

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Characters that end a word and put the next one in command position.
bool isCommandSeparator(char c) {
  return c == ';' || c == '|' || c == '&';
}

}  // namespace

ShellWord lastShellWord(std::string_view text) {
  ShellWord word;
  bool inWord = false, inSingle = false, inDouble = false;
  bool sawWord = false;  // a word before the current one since the last separator
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!inSingle && !inDouble && (isSpace(c) || isCommandSeparator(c))) {
      if (inWord) sawWord = true;
      if (isCommandSeparator(c)) sawWord = false;
      inWord = false;
      word = ShellWord{};
      word.first = !sawWord;
      continue;
    }
    inWord = true;
    word.raw += c;
    if (inSingle) {
      if (c == '\'') {
        inSingle = false;
      } else {
        word.value += c;
      }
    } else if (c == '\\') {
      if (i + 1 < text.size()) {
        char next = text[++i];
        word.raw += next;
        // Inside double quotes a backslash escapes only these; elsewhere it stays.
        if (inDouble && std::string_view("$`\"\\\n").find(next) == std::string_view::npos) {
          word.value += c;
        }
        word.value += next;
      }
    } else if (inDouble) {
      if (c == '"') {
        inDouble = false;
      } else {
        word.value += c;
      }
    } else if (c == '\'') {
      inSingle = true;
    } else if (c == '"') {
      inDouble = true;
    } else {
      word.value += c;
    }
  }
  if (!inWord) {
    word = ShellWord{};
    word.first = !sawWord && text.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos;
  }
  return word;
}

std::string quoteWord(std::string_view value) {
  bool control = false;
  for (char c : value) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) control = true;
  }
  if (control) {
    std::string out = "$'";
    for (char c : value) {
      switch (c) {
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        default:
          if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
          } else {
            out += c;
          }
      }
    }
    return out + "'";
  }
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    bool special = std::string_view(" \t'\"\\$`&;|()<>!*?[]{}").find(c) != std::string_view::npos;
    // A leading # would start a comment and a leading ~ name a home directory; "~/" is
    // kept as the user typed it, for the home directory it means.
    if (i == 0 && (c == '#' || (c == '~' && value.substr(0, 2) != "~/"))) special = true;
    if (special) out += '\\';
    out += c;
  }
  return out;
}

std::vector<std::string> getCompletions(std::string_view text, const std::string& cwd,
                                        const logger::Logger& log) {
  if (text.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos) return {};
  ShellWord word = lastShellWord(text);
  if (word.first && word.value.find('/') == std::string::npos) {
    return getCommandCompletions(word.value, cwd, log);
  }
  return getFileCompletions(word.value, cwd, log);
}

std::vector<std::string> getCommandCompletions(std::string_view word, const std::string& cwd,
                                               const logger::Logger& log) {
  return runCompgenCommand("-c", word, cwd, log);
}

std::vector<std::string> getFileCompletions(std::string_view word, const std::string& cwd,
                                            const logger::Logger& log) {
  std::vector<std::string> names = runCompgenCommand("-f", word, cwd, log);
  // As bash does: a directory ends with "/", so the next Tab goes on inside it.
  for (std::string& name : names) {
    fs::path path = name;
    if (name.rfind("~/", 0) == 0) {
      if (const char* home = std::getenv("HOME")) path = fs::path(home) / name.substr(2);
    }
    if (path.is_relative() && !cwd.empty()) path = fs::path(cwd) / path;
    std::error_code ec;
    if (name.back() != '/' && fs::is_directory(path, ec)) name += '/';
  }
  return names;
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
  return lastShellWord(text).value;
}

std::optional<std::string> applyCompletionText(std::string_view current, std::string_view partial,
                                               std::string_view completion) {
  std::string raw = lastShellWord(partial).raw;
  std::string quoted = quoteWord(completion);
  if (raw.empty()) return std::string(current) + quoted;
  size_t at = current.rfind(raw);
  if (at == std::string_view::npos) return std::nullopt;
  return std::string(current.substr(0, at)) + quoted;
}

}  // namespace tovi::ui
