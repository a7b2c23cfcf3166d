#include "ui/input_validator.h"

#include <vector>

namespace tovi::ui {

namespace {

enum class Open { None, Quote, Bracket, Unmatched, HereDoc, Case };

struct Scan {
  Open what = Open::None;
  char ch = 0;        // the quote or bracket
  std::string word;   // the here-document's delimiter
  bool endsInComment = false;
};

struct HereDoc {
  std::string delimiter;
  bool stripTabs = false;  // <<- allows the delimiter line to be indented with tabs
};

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// Characters that end a word and start a new one.
bool isMeta(char c) {
  return isBlank(c) || c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' || c == ')' ||
         c == '<' || c == '>';
}

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Reserved words after which a command starts again (so "case" there opens one).
bool startsCommand(std::string_view word) {
  for (std::string_view w : {"then", "do", "else", "elif", "if", "while", "until", "!", "{",
                             "time"}) {
    if (word == w) return true;
  }
  return false;
}

// Reads the delimiter word of a here-document starting at i (after "<<" or "<<-" and any
// blanks): quotes are removed, as bash does when it compares lines with it.
std::string readDelimiter(std::string_view t, size_t& i) {
  std::string word;
  while (i < t.size() && !isMeta(t[i])) {
    char c = t[i];
    if (c == '\'' || c == '"') {
      size_t end = t.find(c, i + 1);
      if (end == std::string_view::npos) end = t.size();
      word.append(t.substr(i + 1, end - i - 1));
      i = end < t.size() ? end + 1 : end;
      continue;
    }
    if (c == '\\' && i + 1 < t.size()) {
      word += t[i + 1];
      i += 2;
      continue;
    }
    word += c;
    ++i;
  }
  return word;
}

// What is still open once the text has been read.
Scan finish(const std::vector<char>& open, const std::vector<HereDoc>& pending,
            const std::vector<size_t>& cases, bool endsInComment) {
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    char o = *it;
    if (o == '\'' || o == '"' || o == '`') return {Open::Quote, o, {}, endsInComment};
  }
  if (!open.empty()) {
    char closer = open.back();
    char opener = closer == ']' ? '[' : closer == '}' ? '{' : '(';
    return {Open::Bracket, opener, {}, endsInComment};
  }
  if (!pending.empty()) return {Open::HereDoc, 0, pending.front().delimiter, endsInComment};
  if (!cases.empty()) return {Open::Case, 0, {}, endsInComment};
  return {Open::None, 0, {}, endsInComment};
}

Scan scan(std::string_view t) {
  // What is open, innermost last: quote characters and the closer each bracket needs.
  std::vector<char> open;
  std::vector<HereDoc> pending;  // here-documents whose bodies start after this line
  // Case statements waiting for their esac, each with the depth of open at its start: a
  // ")" at that depth ends a pattern.
  std::vector<size_t> cases;
  bool commandStart = true;      // the next word is in command position
  size_t i = 0;
  while (i < t.size()) {
    char c = t[i];
    char top = open.empty() ? 0 : open.back();
    if (top == '\'') {
      if (c == '\'') open.pop_back();
      ++i;
      continue;
    }
    if (c == '\\') {
      i += 2;
      commandStart = false;
      continue;
    }
    if (top == 'A') {
      // Arithmetic: "<<" shifts, and quotes mean nothing.
      if (c == '(') {
        open.push_back(')');
      } else if (c == ')' && i + 1 < t.size() && t[i + 1] == ')') {
        open.pop_back();
        ++i;
      }
      ++i;
      continue;
    }
    if (top == '"') {
      if (c == '"') {
        open.pop_back();
      } else if (c == '`') {
        open.push_back('`');
      } else if (c == '$' && i + 1 < t.size() && t[i + 1] == '(') {
        open.push_back(')');
        ++i;
      }
      ++i;
      continue;
    }
    if (c == '\n') {
      ++i;
      commandStart = true;
      // The bodies of the here-documents opened on the line just ended; a delimiter line
      // never found leaves the command unfinished.
      for (const HereDoc& doc : pending) {
        bool found = false;
        while (i < t.size()) {
          size_t end = t.find('\n', i);
          std::string_view line = t.substr(i, end == std::string_view::npos ? t.size() - i : end - i);
          i = end == std::string_view::npos ? t.size() : end + 1;
          if (doc.stripTabs) {
            while (!line.empty() && line.front() == '\t') line.remove_prefix(1);
          }
          if (line == doc.delimiter) {
            found = true;
            break;
          }
        }
        if (!found) return {Open::HereDoc, 0, doc.delimiter};
      }
      pending.clear();
      continue;
    }
    if (c == '#' && (i == 0 || isMeta(t[i - 1]))) {
      // A comment runs to the end of the line; nothing in it opens anything.
      size_t end = t.find('\n', i);
      if (end == std::string_view::npos) return finish(open, pending, cases, true);
      i = end;
      continue;
    }
    if (t.substr(i, 3) == "<<<") {
      i += 3;  // a here-string: its word follows on the same line
      continue;
    }
    if (t.substr(i, 2) == "<<") {
      i += 2;
      HereDoc doc;
      if (i < t.size() && t[i] == '-') {
        doc.stripTabs = true;
        ++i;
      }
      while (i < t.size() && isBlank(t[i])) ++i;
      doc.delimiter = readDelimiter(t, i);
      if (!doc.delimiter.empty()) pending.push_back(std::move(doc));
      commandStart = false;
      continue;
    }
    if (isWordChar(c) && (i == 0 || isMeta(t[i - 1]))) {
      size_t end = i;
      while (end < t.size() && !isMeta(t[end]) &&
             std::string_view("'\"\\`$[]{}").find(t[end]) == std::string_view::npos)
        ++end;
      std::string_view word = t.substr(i, end - i);
      bool wordEnds = end >= t.size() || isMeta(t[end]);
      if (commandStart && wordEnds && word == "case") {
        cases.push_back(open.size());
      } else if (wordEnds && word == "esac" && !cases.empty() && cases.back() == open.size()) {
        cases.pop_back();
      }
      commandStart = wordEnds && startsCommand(word);
      i = end;
      continue;
    }
    switch (c) {
      case '\'':
      case '"':
      case '`':
        if (c == '`' && top == '`') {
          open.pop_back();
        } else {
          open.push_back(c);
        }
        commandStart = false;
        break;
      case '(':
        if (i + 1 < t.size() && t[i + 1] == '(') {
          open.push_back('A');
          ++i;
        } else {
          open.push_back(')');
        }
        commandStart = true;
        break;
      case '[':
        open.push_back(']');
        break;
      case '{':
        open.push_back('}');
        commandStart = true;
        break;
      case ')':
      case ']':
      case '}':
        if (c == ')' && !cases.empty() && cases.back() == open.size()) {
          // The end of a case pattern: "a)" has no opening bracket.
        } else if (top == c) {
          open.pop_back();
        } else {
          return {Open::Unmatched, c, {}};
        }
        commandStart = c != ']';
        break;
      case ';':
      case '&':
      case '|':
        commandStart = true;
        break;
      default:
        if (!isBlank(c)) commandStart = false;
        break;
    }
    ++i;
  }
  return finish(open, pending, cases, false);
}
}  // namespace

bool InputValidator::IsCommandComplete(std::string_view text) const {
  return whyIncomplete(text).empty();
}

std::string InputValidator::whyIncomplete(std::string_view text) const {
  if (text.empty()) return "";
  Scan s = scan(text);
  switch (s.what) {
    case Open::Quote:
      return std::string("unclosed ") + s.ch + " quote";
    case Open::Bracket:
      return std::string("unclosed ") + s.ch + " bracket";
    case Open::Unmatched:
      return std::string("unmatched ") + s.ch + " bracket";
    case Open::HereDoc:
      return "here-document waits for its " + s.word + " line";
    case Open::Case:
      return "case without esac";
    case Open::None:
      break;
  }
  if (!s.endsInComment && hasLineContinuation(text)) return "line ends with \\";
  return "";
}

bool InputValidator::areQuotesClosed(std::string_view text) const {
  return scan(text).what != Open::Quote;
}

bool InputValidator::areBracketsClosed(std::string_view text) const {
  Open what = scan(text).what;
  return what != Open::Bracket && what != Open::Unmatched;
}

bool InputValidator::hasLineContinuation(std::string_view text) const {
  size_t end = text.find_last_not_of(" \t");
  return end != std::string_view::npos && text[end] == '\\';
}

}  // namespace tovi::ui
