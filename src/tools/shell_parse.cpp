/*
 * Parses shell command text into a Script of pipelines of commands, without running anything.
 * Parser is a recursive-descent reader over a string_view with a single cursor i_; every routine
 * advances it, and loops step over anything they cannot read, so malformed text still yields the
 * commands read so far. Nested constructs such as command and process substitutions, subshells,
 * groups, compound commands and here-document bodies become Scripts hanging off words or commands,
 * so expansions can be examined at any depth. DepthGuard counts nesting across sub-parsers; past
 * kMaxNesting it sets tooDeep_ and moves the cursor to the end. Here-documents opened on a line
 * wait in pending_ until its newline is taken.
 */
#include "tools/shell_parse.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace tovi::tools::shell {

// True when every part is literal text; a word with no parts counts as static.
bool Word::isStatic() const {
  for (const auto& p : parts) {
    if (p.kind != WordPart::Kind::Literal) return false;
  }
  return true;
}

// Joins only the literal parts and drops expansions: for a"$HOME/x" the result is "a/x".
std::string Word::literal() const {
  std::string out;
  for (const auto& p : parts) {
    if (p.kind == WordPart::Kind::Literal) out += p.text;
  }
  return out;
}

// Output redirections, including ">&" and the read-write "<>"; "<&" and the input forms do not
// count.
bool Redirect::writes() const {
  return op == ">" || op == ">>" || op == ">|" || op == "<>" || op == "&>" || op == "&>>" ||
         op == ">&";
}

// The part after the last slash: "/usr/bin/rm" gives "rm"; a word with no slash, or ending in "/",
// is returned whole.
std::string commandBaseName(const std::string& word) {
  size_t slash = word.find_last_of('/');
  if (slash == std::string::npos || slash + 1 == word.size()) return word;
  return word.substr(slash + 1);
}

namespace {

// Newline is left out because it separates commands and triggers here-document bodies.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// Characters that end an unquoted word.
bool isMeta(char c) {
  return c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '<' || c == '>';
}

bool isNameStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Marks unquoted literal text that the shell may expand into several names; braces count as well.
bool isGlobChar(char c) {
  return c == '*' || c == '?' || c == '[' || c == '{' || c == '}';
}

// Keywords that only separate the parts of an if/while/for the parser reads as one body.
bool isTransparentKeyword(const std::string& w) {
  return w == "then" || w == "else" || w == "elif" || w == "do";
}

// Words that end a compound body or group; parseScript stops its list on them.
bool isClosingKeyword(const std::string& w) {
  return w == "fi" || w == "done" || w == "esac" || w == "}";
}

// Runs of literal text with the same quoting merge into one part, so ab is one part while "a"b
// stays two; glob stays set once any merged piece had a glob character.
void appendLiteral(Word& w, std::string_view text, bool quoted, bool glob = false) {
  if (!w.parts.empty()) {
    WordPart& last = w.parts.back();
    if (last.kind == WordPart::Kind::Literal && last.quoted == quoted) {
      last.text += text;
      last.glob = last.glob || glob;
      return;
    }
  }
  WordPart p;
  p.text = std::string(text);
  p.quoted = quoted;
  p.glob = glob;
  w.parts.push_back(std::move(p));
}

// Returns -1 for anything that is not a hex digit, which ends a \x escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Holds the cursor over s_; sub-parsers receive depth_ through the constructor, so the nesting
// limit counts across nested text.
class Parser {
 public:
  Parser(std::string_view s, int depth) : s_(s), depth_(depth) {}

  // parseScript stops at a stray ")" or closing keyword, so parsing repeats until the input ends,
  // stepping over what stopped it.
  Script parseTop() {
    Script script;
    while (i_ < s_.size()) {
      size_t before = i_;
      Script part = parseScript(/*closeParen=*/false, /*caseItem=*/false);
      for (auto& p : part.pipelines) script.pipelines.push_back(std::move(p));
      if (i_ < s_.size() && i_ == before) ++i_;  // a stray ")" or closing keyword
      // Steps over a closing keyword such as "fi" that parseScript left in place.
      skipStrayClosing();
    }
    return script;
  }

  bool tooDeep() const { return tooDeep_; }

 private:
  // Raises depth_ for its lifetime. Past kMaxNesting it sets tooDeep_ and moves the cursor to the
  // end, so every enclosing loop finishes; the destructor restores the count even when ok is
  // false.
  struct DepthGuard {
    Parser& p;
    bool ok;
    explicit DepthGuard(Parser& parser) : p(parser), ok(++parser.depth_ <= kMaxNesting) {
      if (!ok) {
        p.tooDeep_ = true;
        p.i_ = p.s_.size();
      }
    }
    ~DepthGuard() { --p.depth_; }
  };

  // Near the end the substring is shorter than token, so the comparison fails instead of reading
  // past s_.
  bool at(std::string_view token) const { return s_.substr(i_, token.size()) == token; }
  // Returns '\0' past the end, so lookahead tests need no bounds checks.
  char peek(size_t ahead = 0) const {
    return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0';
  }
  bool atEnd() const { return i_ >= s_.size(); }

  void skipStrayClosing() {
    std::string kw = peekKeyword();
    if (isClosingKeyword(kw)) {
      i_ += kw.size();
    } else if (peek() == ')') {
      ++i_;
    }
  }

  void skipBlanks() {
    while (!atEnd()) {
      if (isBlank(peek())) {
        ++i_;
      } else if (peek() == '\\' && peek(1) == '\n') {
        i_ += 2;
      } else {
        break;
      }
    }
  }

  // Stops before the newline, so the caller still takes it and reads any pending here-document
  // bodies.
  void skipComment() {
    while (!atEnd() && peek() != '\n') ++i_;
  }

  // A newline ends the line: the bodies of the here-documents opened on it follow.
  void takeNewline() {
    ++i_;
    // The queue is emptied before the bodies are read; each is read once, in the order its
    // operator appeared on the line.
    std::vector<std::shared_ptr<HereDoc>> docs;
    docs.swap(pending_);
    for (auto& doc : docs) readHereDocBody(*doc);
  }

  void skipBlanksAndNewlines() {
    for (;;) {
      skipBlanks();
      if (peek() == '\n') {
        takeNewline();
      } else if (peek() == '#') {
        skipComment();
      } else {
        return;
      }
    }
  }

  // The unquoted plain word at the position when it could be a reserved word; else empty.
  std::string peekKeyword() const {
    size_t j = i_;
    while (j < s_.size() && !isBlank(s_[j]) && s_[j] != '\n' && !isMeta(s_[j])) {
      char c = s_[j];
      if (c == '\'' || c == '"' || c == '\\' || c == '$' || c == '`') return "";
      ++j;
    }
    return std::string(s_.substr(i_, j - i_));
  }

  // Lines up to one equal to the delimiter form the body, with leading tabs stripped for <<-; with
  // no such line the body runs to the end. A quoted delimiter keeps the body literal; otherwise it
  // is read like double-quoted text by a sub-parser, so "cat <<EOF", then "$(rm x)", then "EOF"
  // gives the body a Command part.
  void readHereDocBody(HereDoc& doc) {
    std::string text;
    while (!atEnd()) {
      size_t end = s_.find('\n', i_);
      if (end == std::string_view::npos) end = s_.size();
      std::string_view line = s_.substr(i_, end - i_);
      i_ = end < s_.size() ? end + 1 : end;
      if (doc.stripTabs) {
        while (!line.empty() && line.front() == '\t') line.remove_prefix(1);
      }
      if (line == doc.delimiter) break;
      text += line;
      text += '\n';
    }
    if (doc.quoted) {
      appendLiteral(doc.body, text, true);
      return;
    }
    DepthGuard guard(*this);
    if (!guard.ok) return;
    Parser sub(text, depth_);
    sub.readDoubleQuoted(doc.body, /*hereDoc=*/true);
    // A sub-parser that went too deep stops this parser as well.
    if (sub.tooDeep_) markTooDeep();
  }

  void markTooDeep() {
    tooDeep_ = true;
    i_ = s_.size();
  }

  // Lists up to the end, a ")" when closeParen, ";;" when caseItem, or a closing keyword.
  Script parseScript(bool closeParen, bool caseItem) {
    Script script;
    DepthGuard guard(*this);
    if (!guard.ok) return script;
    while (!atEnd()) {
      skipBlanksAndNewlines();
      if (atEnd()) break;
      char c = peek();
      // A ")" that no enclosing construct is waiting for is skipped.
      if (c == ')') {
        if (closeParen) break;
        ++i_;
        continue;
      }
      if (c == ';') {
        // ";;", ";&" and ";;&" end a case item; anywhere else they are skipped like separators.
        if (peek(1) == ';' || peek(1) == '&') {
          if (caseItem) break;
          i_ += 2;
        } else {
          ++i_;
        }
        continue;
      }
      // "&&", "||", "&" and a stray "|" only separate pipelines; the list keeps the pipelines
      // without their operators.
      if (c == '&' || c == '|') {
        ++i_;
        if (peek() == c) ++i_;
        continue;
      }
      std::string kw = peekKeyword();
      // then, else, elif and do are skipped, so an if's condition and all its branches join one
      // body.
      if (isTransparentKeyword(kw)) {
        i_ += kw.size();
        continue;
      }
      if (isClosingKeyword(kw)) break;
      size_t before = i_;
      Pipeline p = parsePipeline();
      if (!p.commands.empty()) script.pipelines.push_back(std::move(p));
      if (i_ == before) ++i_;  // nothing readable here; step over it
    }
    return script;
  }

  // Leading "!", "time" and "time -p" are dropped; commands joined by "|" or "|&" follow, and
  // newlines may come after the pipe.
  Pipeline parsePipeline() {
    Pipeline p;
    for (;;) {
      skipBlanks();
      std::string kw = peekKeyword();
      if (kw == "!" || kw == "time") {
        i_ += kw.size();
        continue;
      }
      if (kw == "-p" && p.commands.empty()) {  // time -p
        i_ += 2;
        continue;
      }
      break;
    }
    for (;;) {
      size_t before = i_;
      Command cmd = parseCommand();
      // A command that consumed nothing and holds nothing ends the pipeline, e.g. at ";" or the
      // end of input.
      if (i_ == before && cmd.words.empty() && cmd.redirects.empty() && !cmd.body) break;
      p.commands.push_back(std::move(cmd));
      skipBlanks();
      // The check on peek(1) leaves "||" for parseScript to treat as a separator.
      if (peek() == '|' && peek(1) != '|') {
        i_ += peek(1) == '&' ? 2 : 1;
        skipBlanksAndNewlines();
        continue;
      }
      break;
    }
    return p;
  }

  void parseTrailingRedirects(Command& cmd) {
    for (;;) {
      skipBlanks();
      if (!atRedirect()) return;
      parseRedirect(cmd);
    }
  }

  // Consumes the closer when it follows blanks, newlines and semicolons; when it is absent the
  // cursor stays after those and nothing fails.
  void expectKeyword(const char* kw) {
    skipBlanksAndNewlines();
    while (peek() == ';') {
      ++i_;
      skipBlanksAndNewlines();
    }
    if (peekKeyword() == kw) i_ += std::string_view(kw).size();
  }

  // The first characters or reserved word choose the form: ((...)), (...), { }, if/while/until,
  // for/select, case, function, [[ ]] or a simple command. Compound forms take trailing
  // redirections here; simple commands and functions return earlier.
  Command parseCommand() {
    Command cmd;
    DepthGuard guard(*this);
    if (!guard.ok) return cmd;
    skipBlanks();
    if (peek() == '(') {
      // ((expr)) becomes an Arithmetic command whose one word holds the expression.
      if (peek(1) == '(') {
        i_ += 2;
        cmd.kind = Command::Kind::Arithmetic;
        Word w;
        readArithmetic(w);
        cmd.words.push_back(std::move(w));
      } else {
        ++i_;
        cmd.kind = Command::Kind::Subshell;
        cmd.body = std::make_shared<Script>(parseScript(true, false));
        if (peek() == ')') ++i_;
      }
      parseTrailingRedirects(cmd);
      return cmd;
    }
    std::string kw = peekKeyword();
    if (kw == "{") {
      i_ += 1;
      cmd.kind = Command::Kind::Group;
      cmd.body = std::make_shared<Script>(parseScript(false, false));
      // peekKeyword yields "}" only when it stands alone, as before ";" or a blank.
      if (peekKeyword() == "}") ++i_;
    } else if (kw == "if" || kw == "while" || kw == "until") {
      i_ += kw.size();
      cmd.kind = Command::Kind::Compound;
      cmd.name = kw;
      cmd.body = std::make_shared<Script>(parseScript(false, false));
      expectKeyword(kw == "if" ? "fi" : "done");
    } else if (kw == "for" || kw == "select") {
      parseFor(cmd, kw);
    } else if (kw == "case") {
      parseCase(cmd);
    } else if (kw == "function") {
      i_ += kw.size();
      skipBlanks();
      Word name = readWord();
      skipBlanks();
      // The optional "()" after "function name" is skipped.
      if (peek() == '(' && peek(1) == ')') i_ += 2;
      parseFunctionBody(cmd, name.literal());
      return cmd;
    } else if (kw == "[[") {
      i_ += 2;
      parseConditional(cmd);
    } else {
      parseSimple(cmd);
      return cmd;
    }
    parseTrailingRedirects(cmd);
    return cmd;
  }

  // The body is the single command that follows, often a group, held as a one-pipeline Script.
  void parseFunctionBody(Command& cmd, std::string name) {
    cmd.kind = Command::Kind::Function;
    cmd.name = std::move(name);
    skipBlanksAndNewlines();
    cmd.body = std::make_shared<Script>();
    Pipeline p;
    p.commands.push_back(parseCommand());
    cmd.body->pipelines.push_back(std::move(p));
  }

  // for ((...)) keeps the arithmetic as a word; "for name in list" keeps the list's words; without
  // "in" there are no words. "do" is skipped by parseScript, which reads the body up to "done".
  void parseFor(Command& cmd, const std::string& kw) {
    i_ += kw.size();
    cmd.kind = Command::Kind::Compound;
    cmd.name = kw;
    skipBlanks();
    if (at("((")) {
      i_ += 2;
      Word w;
      readArithmetic(w);
      cmd.words.push_back(std::move(w));
    } else {
      Word var = readWord();
      (void)var;  // the loop variable is only a name
      skipBlanksAndNewlines();
      if (peekKeyword() == "in") {
        i_ += 2;
        for (;;) {
          skipBlanks();
          if (atEnd() || peek() == ';' || peek() == '\n' || isMeta(peek())) break;
          size_t before = i_;
          cmd.words.push_back(readWord());
          if (i_ == before) break;
        }
      }
    }
    cmd.body = std::make_shared<Script>(parseScript(false, false));
    expectKeyword("done");
  }

  void parseCase(Command& cmd) {
    // The subject word comes first in cmd.words and every pattern word follows it; the bodies of
    // all items join one Script.
    i_ += 4;
    cmd.kind = Command::Kind::Compound;
    cmd.name = "case";
    cmd.body = std::make_shared<Script>();
    skipBlanks();
    cmd.words.push_back(readWord());
    skipBlanksAndNewlines();
    if (peekKeyword() == "in") i_ += 2;
    while (!atEnd()) {
      skipBlanksAndNewlines();
      if (peekKeyword() == "esac") {
        i_ += 4;
        return;
      }
      if (atEnd()) return;
      if (peek() == '(') ++i_;
      for (;;) {  // the item's patterns
        skipBlanks();
        // A pattern list ends at ")" or a newline, and "|" separates alternatives.
        if (atEnd() || peek() == '\n') break;
        if (peek() == ')') {
          ++i_;
          break;
        }
        if (peek() == '|') {
          ++i_;
          continue;
        }
        size_t before = i_;
        cmd.words.push_back(readWord());
        if (i_ == before) ++i_;
      }
      Script item = parseScript(false, true);
      for (auto& p : item.pipelines) cmd.body->pipelines.push_back(std::move(p));
      // ";;&" is tested first, since ";;" is its prefix.
      if (at(";;&")) {
        i_ += 3;
      } else if (at(";;") || at(";&")) {
        i_ += 2;
      } else if (peekKeyword() != "esac") {
        return;  // malformed: leave the rest to the enclosing list
      }
    }
  }

  // Inside [[ ]] the operators are words of the expression, not list or redirect operators.
  void parseConditional(Command& cmd) {
    cmd.kind = Command::Kind::Conditional;
    for (;;) {
      skipBlanksAndNewlines();
      if (atEnd()) return;
      if (peekKeyword() == "]]") {
        i_ += 2;
        return;
      }
      if (isMeta(peek())) {
        Word w;
        // A doubled operator such as "&&" or "||" becomes one word; a single one such as "<" stays
        // alone.
        size_t len = (peek(1) == peek()) ? 2 : 1;
        appendLiteral(w, s_.substr(i_, len), false);
        i_ += len;
        cmd.words.push_back(std::move(w));
        continue;
      }
      size_t before = i_;
      cmd.words.push_back(readWord());
      if (i_ == before) ++i_;
    }
  }

  // Looks past a leading descriptor number: "2>" and "&>" are redirections, "2&>" is not, and "<("
  // is a process substitution.
  bool atRedirect() const {
    size_t j = i_;
    while (j < s_.size() && std::isdigit(static_cast<unsigned char>(s_[j]))) ++j;
    if (j >= s_.size()) return false;
    char c = s_[j];
    if (c == '&' && j == i_) return j + 1 < s_.size() && s_[j + 1] == '>';
    if (c != '<' && c != '>') return false;
    // <( and >( are process substitutions, which are words.
    return !(j == i_ && j + 1 < s_.size() && s_[j + 1] == '(');
  }

  void parseRedirect(Command& cmd) {
    Redirect r;
    size_t digitsStart = i_;
    while (std::isdigit(static_cast<unsigned char>(peek()))) ++i_;
    if (i_ > digitsStart) {
      std::string_view digits = s_.substr(digitsStart, i_ - digitsStart);
      // More than four digits are capped rather than converted, so stoi cannot overflow: "123456>"
      // gets fd 9999.
      r.fd = digits.size() > 4 ? 9999 : std::stoi(std::string(digits));
    }
    // Longer operators come first, so "<<" is not read as "<" nor "&>>" as "&>".
    static const char* const ops[] = {"<<<", "<<-", "&>>", "<<", "<>", "<&", ">>",
                                      ">|",  ">&",  "&>",  "<",  ">"};
    for (const char* op : ops) {
      if (at(op)) {
        r.op = op;
        break;
      }
    }
    if (r.op.empty()) {  // cannot happen after atRedirect; keep the parser moving anyway
      ++i_;
      return;
    }
    i_ += r.op.size();
    skipBlanks();
    // The body has not been read yet: the shared HereDoc waits in pending_ and is filled at the
    // next newline. Any quoted part of the delimiter, as in <<'EOF' or <<"E"OF, makes the body
    // literal.
    if (r.op == "<<" || r.op == "<<-") {
      Word delim = readWord();
      auto doc = std::make_shared<HereDoc>();
      doc->delimiter = delim.literal();
      doc->stripTabs = r.op == "<<-";
      for (const auto& p : delim.parts) doc->quoted = doc->quoted || p.quoted;
      r.target = std::move(delim);
      r.hereDoc = doc;
      pending_.push_back(std::move(doc));
    } else {
      r.target = readWord();
    }
    cmd.redirects.push_back(std::move(r));
  }

  // Needs a leading unquoted literal of a name, an optional [index], an optional "+", then "=":
  // "a=1", "arr[2]=x" and "n+=1" qualify, "1a=x" and a quoted name do not.
  static bool isAssignmentWord(const Word& w) {
    if (w.parts.empty() || w.parts[0].kind != WordPart::Kind::Literal || w.parts[0].quoted) {
      return false;
    }
    const std::string& t = w.parts[0].text;
    if (t.empty() || !isNameStart(t[0])) return false;
    size_t j = 1;
    while (j < t.size() && isNameChar(t[j])) ++j;
    if (j < t.size() && t[j] == '[') {
      size_t close = t.find(']', j);
      if (close == std::string::npos) return false;
      j = close + 1;
    }
    if (j < t.size() && t[j] == '+') ++j;
    return j < t.size() && t[j] == '=';
  }

  // Reads words and redirections until a newline, a comment or a metacharacter other than a
  // process substitution; assignments before the first word are kept apart. source keeps the
  // command's raw text without trailing blanks or newlines.
  void parseSimple(Command& cmd) {
    size_t start = i_;
    cmd.kind = Command::Kind::Simple;
    for (;;) {
      skipBlanks();
      if (atEnd()) break;
      char c = peek();
      if (c == '#') {
        skipComment();
        break;
      }
      if (c == '\n') break;
      if (atRedirect()) {
        parseRedirect(cmd);
        continue;
      }
      // "name ()" after exactly one word turns the command into a function definition.
      if (c == '(' && cmd.words.size() == 1 && cmd.assignments.empty()) {
        size_t j = i_ + 1;
        while (j < s_.size() && isBlank(s_[j])) ++j;
        if (j < s_.size() && s_[j] == ')') {
          i_ = j + 1;
          std::string name = cmd.words[0].literal();
          cmd.words.clear();
          parseFunctionBody(cmd, std::move(name));
          return;
        }
      }
      if (isMeta(c) && !((c == '<' || c == '>') && peek(1) == '(')) break;
      size_t before = i_;
      Word w = readWord();
      if (i_ == before) {
        ++i_;
        continue;
      }
      // A word with no parts, such as a lone line continuation, adds nothing.
      if (w.parts.empty()) continue;
      if (cmd.words.empty() && isAssignmentWord(w)) {
        if (peek() == '(') readArrayValue(w);
        cmd.assignments.push_back(std::move(w));
        continue;
      }
      cmd.words.push_back(std::move(w));
    }
    size_t end = i_;
    while (end > start && (isBlank(s_[end - 1]) || s_[end - 1] == '\n')) --end;
    cmd.source = std::string(s_.substr(start, end - start));
  }

  // name=( a b c ): the elements join the assignment word so their expansions are seen.
  void readArrayValue(Word& w) {
    ++i_;
    for (;;) {
      skipBlanksAndNewlines();
      if (atEnd()) return;
      if (peek() == ')') {
        ++i_;
        return;
      }
      size_t before = i_;
      Word element = readWord();
      if (i_ == before) {
        ++i_;
        continue;
      }
      // A blank literal separates the elements, so "arr=(a b)" gives the literal "arr= a b".
      appendLiteral(w, " ", false);
      for (auto& p : element.parts) w.parts.push_back(std::move(p));
    }
  }

  // Collects parts until a blank, newline or metacharacter. Escaped characters and single-quoted
  // text become quoted literals; "$", backquotes and double quotes go to their own readers. An
  // unterminated quote runs to the end of input.
  Word readWord() {
    Word w;
    while (!atEnd()) {
      char c = peek();
      if (isBlank(c) || c == '\n') break;
      if (isMeta(c)) {
        if ((c == '<' || c == '>') && peek(1) == '(') {
          readProcessSubstitution(w);
          continue;
        }
        break;
      }
      if (c == '\\') {
        if (peek(1) == '\n') {
          i_ += 2;
          if (w.parts.empty()) break;  // a continuation between words
          continue;
        }
        // A lone trailing backslash is dropped.
        if (i_ + 1 < s_.size()) appendLiteral(w, s_.substr(i_ + 1, 1), true);
        i_ = std::min(i_ + 2, s_.size());
        continue;
      }
      if (c == '\'') {
        size_t close = s_.find('\'', i_ + 1);
        if (close == std::string_view::npos) close = s_.size();
        appendLiteral(w, s_.substr(i_ + 1, close - i_ - 1), true);
        i_ = close < s_.size() ? close + 1 : close;
        continue;
      }
      if (c == '"') {
        ++i_;
        readDoubleQuoted(w, false);
        continue;
      }
      if (c == '`') {
        readBackquoted(w, false);
        continue;
      }
      if (c == '$') {
        readDollar(w, false);
        continue;
      }
      appendLiteral(w, s_.substr(i_, 1), false, isGlobChar(c));
      ++i_;
    }
    return w;
  }

  // After the opening quote, up to and past the closing one; a here-document body runs to the
  // end of the input and has no closing quote.
  void readDoubleQuoted(Word& w, bool hereDoc) {
    // A here-document body word always gets at least one part, even when the body is empty.
    if (hereDoc && w.parts.empty()) appendLiteral(w, "", true);
    while (!atEnd()) {
      char c = peek();
      if (c == '"' && !hereDoc) {
        ++i_;
        // Empty quotes still give an empty quoted part, so parseSimple does not discard the word
        // as empty.
        if (w.parts.empty()) appendLiteral(w, "", true);
        return;
      }
      if (c == '\\') {
        char n = peek(1);
        if (n == '\n') {
          i_ += 2;
          continue;
        }
        if (n == '$' || n == '`' || n == '\\' || (n == '"' && !hereDoc)) {
          appendLiteral(w, s_.substr(i_ + 1, 1), true);
          i_ += 2;
          continue;
        }
        appendLiteral(w, "\\", true);
        ++i_;
        continue;
      }
      if (c == '$') {
        readDollar(w, true);
        continue;
      }
      if (c == '`') {
        readBackquoted(w, true);
        continue;
      }
      appendLiteral(w, s_.substr(i_, 1), true);
      ++i_;
    }
    if (w.parts.empty()) appendLiteral(w, "", true);
  }

  void readBackquoted(Word& w, bool inDouble) {
    ++i_;
    std::string content;
    while (!atEnd() && peek() != '`') {
      char c = peek();
      if (c == '\\' && i_ + 1 < s_.size()) {
        char n = s_[i_ + 1];
        if (n == '$' || n == '`' || n == '\\' || (inDouble && n == '"')) {
          content += n;
          i_ += 2;
          continue;
        }
      }
      content += c;
      ++i_;
    }
    if (!atEnd()) ++i_;
    WordPart p;
    p.kind = WordPart::Kind::Command;
    p.quoted = inDouble;
    p.body = std::make_shared<Script>(parseNested(content));
    p.text = std::move(content);
    w.parts.push_back(std::move(p));
  }

  // Text that is not a slice of s_ gets its own Parser, which shares depth_ and passes tooDeep_
  // back.
  Script parseNested(std::string_view text) {
    DepthGuard guard(*this);
    if (!guard.ok) return Script{};
    Parser sub(text, depth_);
    Script script = sub.parseTop();
    if (sub.tooDeep_) markTooDeep();
    return script;
  }

  // <(...) and >(...) become ProcessIn and ProcessOut parts whose body is parsed in place, with
  // text holding the raw inner text.
  void readProcessSubstitution(Word& w) {
    WordPart p;
    p.kind = peek() == '<' ? WordPart::Kind::ProcessIn : WordPart::Kind::ProcessOut;
    i_ += 2;
    size_t start = i_;
    p.body = std::make_shared<Script>(parseScript(true, false));
    p.text = std::string(s_.substr(start, i_ - start));
    if (peek() == ')') ++i_;
    w.parts.push_back(std::move(p));
  }

  // At a "$": parameter, command substitution, arithmetic, $'...' or a plain dollar sign.
  void readDollar(Word& w, bool quoted) {
    DepthGuard guard(*this);
    if (!guard.ok) return;
    char n = peek(1);
    // "$((" is checked before "$(" so arithmetic is not read as a command substitution.
    if (n == '(' && peek(2) == '(') {
      i_ += 3;
      readArithmetic(w);
      return;
    }
    if (n == '(') {
      i_ += 2;
      WordPart p;
      p.kind = WordPart::Kind::Command;
      p.quoted = quoted;
      size_t start = i_;
      p.body = std::make_shared<Script>(parseScript(true, false));
      p.text = std::string(s_.substr(start, i_ - start));
      if (peek() == ')') ++i_;
      w.parts.push_back(std::move(p));
      return;
    }
    if (n == '{') {
      i_ += 2;
      readBracedParameter(w, quoted);
      return;
    }
    // $'...' and $"..." are recognised only outside double quotes; inside them the "$" falls
    // through to a literal.
    if (n == '\'' && !quoted) {
      i_ += 2;
      appendLiteral(w, readAnsiC(), true);
      return;
    }
    if (n == '"' && !quoted) {
      i_ += 2;
      readDoubleQuoted(w, false);
      return;
    }
    WordPart p;
    p.kind = WordPart::Kind::Parameter;
    p.quoted = quoted;
    if (isNameStart(n)) {
      size_t j = i_ + 1;
      while (j < s_.size() && isNameChar(s_[j])) ++j;
      p.text = std::string(s_.substr(i_ + 1, j - i_ - 1));
      i_ = j;
    } else if (std::isdigit(static_cast<unsigned char>(n)) || n == '@' || n == '*' || n == '#' ||
               n == '?' || n == '$' || n == '!' || n == '-') {
      p.text = std::string(1, n);
      i_ += 2;
    } else {
      // A "$" before anything else, as in "$/", is literal text.
      appendLiteral(w, "$", quoted);
      ++i_;
      return;
    }
    w.parts.push_back(std::move(p));
  }

  // After "${": the name, then whatever operators follow; substitutions inside still run.
  void readBracedParameter(Word& w, bool quoted) {
    WordPart p;
    p.kind = WordPart::Kind::Parameter;
    p.quoted = quoted;
    size_t start = i_;
    Word nested;
    int depth = 1;
    // Braces nest by count, so ${a:-{x}} ends at its last brace; quoted text and nested expansions
    // are consumed by their own readers into nested.
    while (!atEnd()) {
      char c = peek();
      if (c == '\\') {
        i_ = std::min(i_ + 2, s_.size());
      } else if (c == '\'' && !quoted) {
        size_t close = s_.find('\'', i_ + 1);
        i_ = close == std::string_view::npos ? s_.size() : close + 1;
      } else if (c == '"') {
        ++i_;
        readDoubleQuoted(nested, false);
      } else if (c == '$') {
        readDollar(nested, quoted);
      } else if (c == '`') {
        readBackquoted(nested, quoted);
      } else if (c == '{') {
        ++depth;
        ++i_;
      } else if (c == '}') {
        ++i_;
        if (--depth == 0) break;
      } else {
        ++i_;
      }
    }
    if (i_ > s_.size()) i_ = s_.size();
    // Only the name goes into text: ${#arr[@]} gives "arr", ${!p} gives "p" and ${x:-y} gives "x".
    std::string_view inner = s_.substr(start, i_ - start);
    size_t j = 0;
    while (j < inner.size() && (inner[j] == '#' || inner[j] == '!') && j < 1) ++j;
    size_t nameStart = j;
    while (j < inner.size() && isNameChar(inner[j])) ++j;
    if (j == nameStart && j < inner.size() && inner[j] != '}') ++j;  // ${@}, ${#}
    p.text = std::string(inner.substr(nameStart, j - nameStart));
    w.parts.push_back(std::move(p));
    // Only the nested parts with a parsed body, command and process substitutions, are kept after
    // the parameter part: ${x:-$(rm y)} gives the parameter x and then a Command part.
    keepSubstitutions(w, nested);
  }

  static void keepSubstitutions(Word& w, Word& nested) {
    for (auto& part : nested.parts) {
      if (part.body) w.parts.push_back(std::move(part));
    }
  }

  // After "$((" or "((": up to the matching "))".
  void readArithmetic(Word& w) {
    WordPart p;
    p.kind = WordPart::Kind::Arithmetic;
    size_t start = i_;
    size_t end = s_.size();
    Word nested;
    int depth = 0;
    while (!atEnd()) {
      char c = peek();
      // A ")" at depth zero ends the expression and a second ")" is consumed when present;
      // "$((1+(2)))" gives text "1+(2)".
      if (c == ')' && depth == 0) {
        end = i_;
        i_ += peek(1) == ')' ? 2 : 1;
        break;
      }
      if (c == '(') {
        ++depth;
        ++i_;
      } else if (c == ')') {
        --depth;
        ++i_;
      } else if (c == '$') {
        readDollar(nested, true);
      } else if (c == '`') {
        readBackquoted(nested, true);
      } else if (c == '\\') {
        i_ = std::min(i_ + 2, s_.size());
      } else {
        ++i_;
      }
    }
    if (end > i_) end = i_;
    p.text = std::string(s_.substr(start, end - start));
    w.parts.push_back(std::move(p));
    keepSubstitutions(w, nested);
  }

  // After "$'": the text with its backslash escapes decoded, past the closing quote.
  std::string readAnsiC() {
    std::string out;
    while (!atEnd()) {
      char c = peek();
      ++i_;
      if (c == '\'') break;
      // A backslash at the very end of the input is kept as it is.
      if (c != '\\' || atEnd()) {
        out += c;
        continue;
      }
      char e = peek();
      ++i_;
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        case 'e':
        case 'E': out += '\x1b'; break;
        case 'x': {
          int v = 0;
          int digits = 0;
          // \x takes at most two hex digits: "\x4g" gives byte 4 and then "g"; with no digit, "\x"
          // is kept literally.
          while (digits < 2 && hexValue(peek()) >= 0) {
            v = v * 16 + hexValue(peek());
            ++i_;
            ++digits;
          }
          if (digits == 0) {
            out += "\\x";
          } else {
            out += static_cast<char>(v);
          }
          break;
        }
        case '0': case '1': case '2': case '3':
        case '4': case '5': case '6': case '7': {
          int v = e - '0';
          int digits = 1;
          // Up to three octal digits, keeping the low eight bits: "\777" is 511, which gives 255.
          while (digits < 3 && peek() >= '0' && peek() <= '7') {
            v = v * 8 + (peek() - '0');
            ++i_;
            ++digits;
          }
          out += static_cast<char>(v & 0xff);
          break;
        }
        default:
          // Any other escaped character stands for itself, so an escaped quote does not end the
          // string.
          out += e;
      }
    }
    return out;
  }

  // s_ views text owned by the caller; a sub-parser views a string local to the method that
  // created it, which outlives the sub-parser.
  std::string_view s_;
  size_t i_ = 0;
  int depth_;
  bool tooDeep_ = false;
  // HereDocs opened on the current line. Each is also held by its Redirect, so filling the body
  // later fills the command's redirect.
  std::vector<std::shared_ptr<HereDoc>> pending_;
};

}  // namespace

// Unbalanced or malformed text yields the commands read so far instead of an error; tooDeep
// reports that the nesting limit cut the parse short.
ParseResult parse(std::string_view text) {
  Parser parser(text, 0);
  ParseResult result;
  result.script = parser.parseTop();
  result.tooDeep = parser.tooDeep();
  return result;
}

}  // namespace tovi::tools::shell
