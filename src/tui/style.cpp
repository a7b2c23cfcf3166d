/*
 * Builds styled, padded, aligned and optionally bordered text blocks out of ANSI strings, and
 * joins such blocks side by side or on top of each other. Style is an immutable builder: each
 * setter returns a changed copy, and render() turns the held settings into one SGR sequence that
 * paintLine() lays over every output line. Widths are always measured in display columns with
 * escape sequences ignored. Lines wider than their target are never cut here, only padded when
 * narrower.
 */
#include "tui/style.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"

namespace tovi::tui {

namespace {

constexpr std::string_view kReset = "\x1b[0m";

// Accepts only a whole decimal number from 0 to 255, the index into the terminal's 256-colour
// table; "12a", "-1" and "256" all fail.
bool validColour(std::string_view c) {
  int v = -1;
  auto [p, ec] = std::from_chars(c.data(), c.data() + c.size(), v);
  return !c.empty() && ec == std::errc() && p == c.data() + c.size() && v >= 0 && v <= 255;
}

// A negative count gives an empty string, so callers can pass a width difference without checking
// its sign.
std::string blanks(int n) {
  return std::string(static_cast<size_t>(std::max(n, 0)), ' ');
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Wraps a line in the style's sequence; resets inside the line (from text that was
// styled before) would end our style early, so it is switched on again after each.

std::string alignLine(std::string_view line, int width, Position pos) {
  // A line already as wide as the target or wider comes back unchanged, so alignment never
  // truncates.
  int gap = width - text::displayWidth(line);
  if (gap <= 0) return std::string(line);
  switch (pos) {
    case Position::Start:
      return std::string(line) + blanks(gap);
    case Position::Center:
      // The odd column goes to the right: a gap of 5 puts 2 blanks before the line and 3 after it.
      return blanks(gap / 2) + std::string(line) + blanks(gap - gap / 2);
    case Position::End:
      return blanks(gap) + std::string(line);
  }
  return std::string(line);
}

// Only a carriage return directly before a newline is dropped; a lone one is kept. Each tab
// becomes exactly four spaces, with no tab stops.
std::vector<std::string> blockLines(std::string_view block) {
  std::string normal;
  normal.reserve(block.size());
  for (size_t i = 0; i < block.size(); ++i) {
    if (block[i] == '\r' && i + 1 < block.size() && block[i + 1] == '\n') continue;
    if (block[i] == '\t') {
      normal += "    ";
      continue;
    }
    normal += block[i];
  }
  return text::splitLines(normal);
}

int widest(const std::vector<std::string>& lines) {
  int w = 0;
  for (auto& l : lines) w = std::max(w, text::displayWidth(l));
  return w;
}

}  // namespace

void paintLine(std::string& out, std::string_view line, const std::string& sgr) {
  // With no style or no text, nothing is wrapped and no reset is written, so unstyled output
  // carries no escape sequences.
  if (sgr.empty() || line.empty()) {
    out += line;
    return;
  }
  out += sgr;
  for (size_t i = 0; i < line.size();) {
    size_t esc = line.find('\x1b', i);
    if (esc == std::string_view::npos) {
      out.append(line, i);
      break;
    }
    out.append(line, i, esc - i);
    // Escape sequences are copied whole, so a search for resets never splits one.
    size_t len = text::escapeLength(line, esc);
    std::string_view seq = line.substr(esc, len);
    out += seq;
    // Only these two spellings of a reset re-arm the style.
    if (seq == "\x1b[0m" || seq == "\x1b[m") out += sgr;
    i = esc + len;
  }
  out += kReset;
}

namespace {

std::string paint(std::string_view line, const std::string& sgr) {
  std::string out;
  paintLine(out, line, sgr);
  return out;
}

}  // namespace

// An invalid colour clears the setting instead of keeping the previous one; an empty colour field
// means none.
Style Style::foreground(std::string_view colour) const {
  Style s = *this;
  s.fg_ = validColour(colour) ? std::string(colour) : std::string();
  return s;
}
Style Style::background(std::string_view colour) const {
  Style s = *this;
  s.bg_ = validColour(colour) ? std::string(colour) : std::string();
  return s;
}
Style Style::bold(bool on) const {
  Style s = *this;
  s.bold_ = on;
  return s;
}
Style Style::faint(bool on) const {
  Style s = *this;
  s.faint_ = on;
  return s;
}
Style Style::italic(bool on) const {
  Style s = *this;
  s.italic_ = on;
  return s;
}
Style Style::reverse(bool on) const {
  Style s = *this;
  s.reverse_ = on;
  return s;
}
// Negative padding is clamped to zero; the one-sided setters below keep the other three sides.
Style Style::padding(int top, int right, int bottom, int left) const {
  Style s = *this;
  s.padTop_ = std::max(top, 0);
  s.padRight_ = std::max(right, 0);
  s.padBottom_ = std::max(bottom, 0);
  s.padLeft_ = std::max(left, 0);
  return s;
}
Style Style::paddingLeft(int n) const {
  return padding(padTop_, padRight_, padBottom_, n);
}
Style Style::paddingRight(int n) const {
  return padding(padTop_, n, padBottom_, padLeft_);
}
Style Style::paddingTop(int n) const {
  return padding(n, padRight_, padBottom_, padLeft_);
}
Style Style::paddingBottom(int n) const {
  return padding(padTop_, padRight_, n, padLeft_);
}
Style Style::width(int columns) const {
  Style s = *this;
  s.width_ = std::max(columns, 0);
  return s;
}
Style Style::align(Position p) const {
  Style s = *this;
  s.align_ = p;
  return s;
}
Style Style::roundedBorder(bool on) const {
  Style s = *this;
  s.border_ = on;
  return s;
}
Style Style::borderForeground(std::string_view colour) const {
  Style s = *this;
  s.borderFg_ = validColour(colour) ? std::string(colour) : std::string();
  return s;
}

std::string Style::sgr() const {
  std::string codes;
  auto add = [&](std::string_view c) {
    if (!codes.empty()) codes += ';';
    codes += c;
  };
  if (bold_) add("1");
  if (faint_) add("2");
  if (italic_) add("3");
  if (reverse_) add("7");
  // Colours use the 256-colour form: bold with foreground 202 gives "\x1b[1;38;5;202m".
  if (!fg_.empty()) add("38;5;" + fg_);
  if (!bg_.empty()) add("48;5;" + bg_);
  return codes.empty() ? std::string() : "\x1b[" + codes + "m";
}

// Lines in a block of the widest one's width, without wrapping or a border: the common
// case, built in one string however long the text (an answer of megabytes). The same
// result as the general path below.
std::string Style::renderPlainBlock(std::string_view input) const {
  std::string normal;
  // Normalises only when a carriage return or tab occurs, so the common case avoids copying the
  // input.
  if (input.find_first_of("\r\t") != std::string_view::npos) {
    normal = text::join(blockLines(input), "\n");
    input = normal;
  }
  // Visits each piece between newlines in place, including an empty last one after a trailing
  // newline; an empty input gives one empty line.
  auto eachLine = [&](auto&& fn) {
    for (size_t start = 0;;) {
      size_t nl = input.find('\n', start);
      fn(input.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
      if (nl == std::string_view::npos) return;
      start = nl + 1;
    }
  };
  int inner = 0;
  // A first pass finds the widest line, since every row must be padded to it before anything is
  // written.
  eachLine([&](std::string_view l) { inner = std::max(inner, text::displayWidth(l)); });
  const std::string style = sgr();
  const int full = inner + padLeft_ + padRight_;
  std::string out;
  out.reserve(input.size() + input.size() / 4 + 64);
  bool first = true;
  // Puts a newline between rows but none after the last, matching the join of the general path.
  auto next = [&] {
    if (!first) out += '\n';
    first = false;
  };
  for (int i = 0; i < padTop_; ++i) {
    next();
    paintLine(out, blanks(full), style);
  }
  std::string body;
  eachLine([&](std::string_view l) {
    next();
    body = blanks(padLeft_) + alignLine(l, inner, align_) + blanks(padRight_);
    paintLine(out, body, style);
  });
  for (int i = 0; i < padBottom_; ++i) {
    next();
    paintLine(out, blanks(full), style);
  }
  return out;
}

std::string Style::render(std::string_view input) const {
  if (width_ <= 0 && !border_) return renderPlainBlock(input);
  std::vector<std::string> lines = blockLines(input);
  int inner = 0;
  if (width_ > 0) {
    // Padding comes out of the set width: width 10 with 2 columns of padding on each side wraps
    // text to 6 columns, and never to fewer than 1.
    inner = std::max(width_ - padLeft_ - padRight_, 1);
    std::vector<std::string> wrapped;
    for (auto& l : lines) {
      for (auto& piece : wrapText(l, inner)) wrapped.push_back(std::move(piece));
    }
    lines = std::move(wrapped);
  } else {
    inner = widest(lines);
  }
  const std::string style = sgr();
  const int full = inner + padLeft_ + padRight_;
  std::vector<std::string> out;
  for (int i = 0; i < padTop_; ++i) out.push_back(paint(blanks(full), style));
  for (auto& l : lines) {
    std::string body = blanks(padLeft_) + alignLine(l, inner, align_) + blanks(padRight_);
    out.push_back(paint(body, style));
  }
  for (int i = 0; i < padBottom_; ++i) out.push_back(paint(blanks(full), style));
  if (border_) {
    // The border takes its own foreground but the block's background, so the edges sit on the same
    // colour as the content.
    std::string b = Style().foreground(borderFg_).background(bg_).sgr();
    auto edge = [&](std::string_view s) { return paint(s, b); };
    for (auto& l : out) l = edge("│") + l + edge("│");
    // Top and bottom bars span the padded width, making the bordered block two columns wider than
    // full.
    out.insert(out.begin(), edge("╭" + repeat("─", full) + "╮"));
    out.push_back(edge("╰" + repeat("─", full) + "╯"));
  }
  return text::join(out, "\n");
}

std::vector<std::string> wrapText(std::string_view line, int width) {
  // A non-positive width turns wrapping off.
  if (width <= 0 || text::displayWidth(line) <= width) return {std::string(line)};
  std::vector<std::string> lines;
  std::string cur, word, spaces;
  int curW = 0, wordW = 0, spacesW = 0;

  // Moves width-sized heads of an over-long word into finished lines until what is left fits:
  // width 4 and "abcdefghij" give "abcd" and "efgh", leaving "ij" as the word.
  auto hardSplit = [&] {
    // A word wider than a whole line is cut where it reaches the width.
    while (wordW > width) {
      std::string head, rest;
      int headW = 0;
      bool full = false;
      for (size_t i = 0; i < word.size();) {
        if (word[i] == '\x1b') {
          size_t len = text::escapeLength(word, i);
          (full ? rest : head).append(word, i, len);
          i += len;
          continue;
        }
        size_t start = i;
        int w = text::runeWidth(text::decodeRune(word, i));
        // A head always takes at least one character, so a character wider than the whole width
        // still makes progress instead of looping.
        if (!full && headW + w > width && headW > 0) full = true;
        if (full) {
          rest.append(word, start, i - start);
        } else {
          head.append(word, start, i - start);
          headW += w;
        }
      }
      lines.push_back(std::move(head));
      word = std::move(rest);
      wordW -= headW;
    }
  };
  // Spaces waiting before a word are kept only when the word stays on the current line; at a break
  // they are dropped.
  auto flushWord = [&] {
    if (word.empty()) return;
    if (curW + spacesW + wordW <= width) {
      cur += spaces + word;
      curW += spacesW + wordW;
    } else {
      // Avoids emitting an empty first line when the very first word does not fit.
      if (curW > 0 || !cur.empty()) lines.push_back(std::move(cur));
      cur.clear();
      hardSplit();
      cur = std::move(word);
      curW = wordW;
    }
    word.clear();
    spaces.clear();
    wordW = spacesW = 0;
  };

  for (size_t i = 0; i < line.size();) {
    if (line[i] == '\x1b') {
      size_t len = text::escapeLength(line, i);
      word.append(line.substr(i, len));
      i += len;
      continue;
    }
    if (line[i] == ' ') {
      // Escape sequences carry no width, so a word made only of them is not yet flushed and stays
      // attached to the text that follows.
      if (wordW > 0) flushWord();
      spaces += ' ';
      ++spacesW;
      ++i;
      continue;
    }
    size_t start = i;
    wordW += text::runeWidth(text::decodeRune(line, i));
    word.append(line.substr(start, i - start));
  }
  flushWord();
  // Trailing spaces survive only while they still fit within the width.
  if (curW + spacesW <= width) cur += spaces;
  cur += word;  // escapes that followed the last word
  lines.push_back(std::move(cur));
  return lines;
}

std::string padRight(std::string_view s, int width) {
  // A string already wider than the width is returned unchanged.
  return std::string(s) + blanks(width - text::displayWidth(s));
}

std::string joinVertical(Position pos, const std::vector<std::string>& blocks) {
  std::vector<std::string> lines;
  for (auto& b : blocks) {
    for (auto& l : text::splitLines(b)) lines.push_back(std::move(l));
  }
  // Every line of every block is aligned to the widest line overall, not to its own block's width.
  int w = widest(lines);
  for (auto& l : lines) l = alignLine(l, w, pos);
  return text::join(lines, "\n");
}

std::string joinHorizontal(Position pos, const std::vector<std::string>& blocks) {
  if (blocks.empty()) return {};
  std::vector<std::vector<std::string>> cols;
  size_t tallest = 0;
  for (auto& b : blocks) {
    cols.push_back(text::splitLines(b));
    tallest = std::max(tallest, cols.back().size());
  }
  std::vector<std::string> rows(tallest);
  for (auto& col : cols) {
    int w = widest(col);
    size_t extra = tallest - col.size();
    // Shorter columns get blank rows above or below: with 5 rows and a 2-line column, Center puts
    // 1 blank row above and 2 below, Start none above, End 3 above.
    size_t above = pos == Position::Start ? 0 : pos == Position::End ? extra : extra / 2;
    for (size_t r = 0; r < tallest; ++r) {
      bool inside = r >= above && r < above + col.size();
      // Each line is padded to its column's width so that the next column starts at the same place
      // in every row.
      rows[r] += inside ? padRight(col[r - above], w) : blanks(w);
    }
  }
  return text::join(rows, "\n");
}

}  // namespace tovi::tui
