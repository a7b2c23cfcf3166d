#include "ui/output_text.h"

#include <cstdio>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/text.h"

namespace tovi::ui {

namespace {

constexpr char kEsc = '\x1b';
constexpr char32_t kReplacement = 0xFFFD;

bool isFinalByte(unsigned char c) {
  return c >= 0x40 && c <= 0x7e;
}

// Length of the escape sequence at s[i] (s[i] == ESC), up to the end of the text when it
// is not terminated; sets sgr when it is a colour or attribute sequence.
size_t escapeAt(std::string_view s, size_t i, bool& sgr) {
  sgr = false;
  size_t n = s.size();
  if (i + 1 >= n) return n - i;
  char kind = s[i + 1];
  if (kind == '[') {
    size_t j = i + 2;
    bool plain = true;  // only digits, ';' and ':' before the final byte
    while (j < n && !isFinalByte(static_cast<unsigned char>(s[j]))) {
      char c = s[j];
      if (!((c >= '0' && c <= '9') || c == ';' || c == ':')) plain = false;
      // A control character cannot be part of a sequence: the sequence ends before it.
      if (static_cast<unsigned char>(c) < 0x20) return j - i;
      ++j;
    }
    if (j >= n) return n - i;
    sgr = plain && s[j] == 'm';
    return j + 1 - i;
  }
  if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
    // Strings end with BEL or ESC '\'.
    for (size_t j = i + 2; j < n; ++j) {
      if (s[j] == '\a') return j + 1 - i;
      if (s[j] == kEsc && j + 1 < n && s[j + 1] == '\\') return j + 2 - i;
    }
    return n - i;
  }
  size_t j = i + 1;
  while (j < n && static_cast<unsigned char>(s[j]) >= 0x20 &&
         static_cast<unsigned char>(s[j]) <= 0x2f) {
    ++j;
  }
  return j < n ? j + 1 - i : n - i;
}

std::string clean(std::string_view s, bool keepStyles, bool keepBreaks) {
  std::string out;
  out.reserve(s.size());
  int column = 0;
  auto lineBreak = [&] {
    if (keepBreaks) out.push_back('\n');
    column = 0;
  };
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == kEsc) {
      bool sgr = false;
      size_t len = escapeAt(s, i, sgr);
      if (sgr && keepStyles) out.append(s.substr(i, len));
      i += len;
      continue;
    }
    if (c == '\r') {
      ++i;
      if (i < s.size() && s[i] == '\n') ++i;
      lineBreak();
      continue;
    }
    if (c == '\n') {
      ++i;
      lineBreak();
      continue;
    }
    if (c == '\t') {
      ++i;
      int pad = kTabStop - column % kTabStop;
      out.append(static_cast<size_t>(pad), ' ');
      column += pad;
      continue;
    }
    char32_t r = text::decodeRune(s, i);
    switch (text::runeShown(r)) {
      case text::RuneShown::Dropped:
        continue;
      case text::RuneShown::LineBreak:
        lineBreak();
        continue;
      case text::RuneShown::Replaced:
        r = kReplacement;
        break;
      case text::RuneShown::Kept:
        break;
    }
    text::appendRune(out, r);
    column += text::runeWidth(r);
  }
  return out;
}

bool isReplacementAt(std::string_view s, size_t i) {
  return s.substr(i, 3) == "\xEF\xBF\xBD";
}

// One line as a terminal would leave it: carriage return, backspace, cursor moves along
// the line and erasing in it act on cells, so a progress bar redrawn in place ends as its
// last state.
class LineCells {
 public:
  static constexpr size_t kMaxMoveColumn = 256;
  void put(std::string glyph, int width) {
    if (cursor_ > cells_.size()) {
      total_ += static_cast<int>(cursor_ - cells_.size());
      cells_.resize(cursor_, Cell{"", " ", 1, false});
    }
    if (cursor_ == cells_.size()) {
      cells_.push_back(Cell{std::move(pending_), std::move(glyph), width, false});
      total_ += width;
    } else {
      // The styles set before the old character still apply to the ones after it.
      Cell& c = cells_[cursor_];
      c.styles += pending_;
      c.glyph = std::move(glyph);
      total_ += width - c.width;
      c.width = width;
      c.erased = false;
    }
    pending_.clear();
    ++cursor_;
  }
  void style(std::string_view seq) { pending_.append(seq); }
  bool empty() const { return cells_.empty() && pending_.empty() && cursor_ == 0; }
  // A zero-width character (a combining mark, a joiner) belongs to the one before the
  // cursor; false when there is none.
  bool attach(std::string_view glyph) {
    if (cursor_ == 0 || cursor_ > cells_.size()) return false;
    cells_[cursor_ - 1].glyph.append(glyph);
    return true;
  }
  void carriageReturn() { cursor_ = 0; }
  void back(size_t n) { cursor_ -= std::min(n, cursor_); }
  // Moves right stop at the end of the line or column 256, whichever is further, as a
  // terminal stops at its edge: a few bytes must not make a line of any length.
  void forward(size_t n) { column(cursor_ + n); }
  void column(size_t n) { cursor_ = std::min(n, std::max(cells_.size(), kMaxMoveColumn)); }
  // Columns before the cursor, for tab stops.
  int columnWidth() const {
    if (cursor_ >= cells_.size()) return total_ + static_cast<int>(cursor_ - cells_.size());
    int w = 0;
    for (size_t i = 0; i < std::min(cursor_, cells_.size()); ++i) w += cells_[i].width;
    return w + static_cast<int>(cursor_ > cells_.size() ? cursor_ - cells_.size() : 0);
  }
  // To the next tab stop: over what is there, or blanks at the end of the line.
  void tab() {
    int pad = kTabStop - columnWidth() % kTabStop;
    for (int k = 0; k < pad; ++k) {
      if (cursor_ < cells_.size()) {
        ++cursor_;
      } else {
        put(" ", 1);
      }
    }
  }
  // mode 0: from the cursor to the end, 1: from the start to the cursor, 2: all.
  void erase(int mode) {
    size_t from = mode == 0 ? cursor_ : 0;
    size_t to = mode == 1 ? std::min(cursor_ + 1, cells_.size()) : cells_.size();
    for (size_t i = from; i < to; ++i) {
      cells_[i].glyph = " ";
      total_ += 1 - cells_[i].width;
      cells_[i].width = 1;
      cells_[i].erased = true;
    }
  }
  void flush(std::string& out) {
    // Erased cells at the end show nothing; their styles still count.
    std::string trailing;
    while (!cells_.empty() && cells_.back().erased) {
      trailing.insert(0, cells_.back().styles);
      cells_.pop_back();
    }
    for (const Cell& c : cells_) {
      out += c.styles;
      out += c.glyph;
    }
    out += trailing;
    out += pending_;
    cells_.clear();
    pending_.clear();
    cursor_ = 0;
    total_ = 0;
  }

 private:
  struct Cell {
    std::string styles;  // colour sequences that came before the character
    std::string glyph;
    int width;
    bool erased;
  };
  std::vector<Cell> cells_;
  std::string pending_;
  size_t cursor_ = 0;
  int total_ = 0;  // the width of all cells
};

// The numeric parameter of a CSI sequence such as ESC [ 3 D; def when absent.
size_t csiParam(std::string_view seq, size_t def) {
  size_t n = 0;
  bool any = false;
  for (size_t i = 2; i + 1 < seq.size(); ++i) {
    char c = seq[i];
    if (c < '0' || c > '9') return def;
    n = std::min<size_t>(n * 10 + static_cast<size_t>(c - '0'), 100000);
    any = true;
  }
  return any && n > 0 ? n : def;
}

std::string cleanLines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  LineCells line;
  bool lineStart = true;
  for (size_t i = 0; i < s.size();) {
    // Most lines are printable ASCII alone: they stay exactly as they are.
    if (lineStart && line.empty()) {
      lineStart = false;
      size_t nl = s.find('\n', i);
      size_t end = nl == std::string_view::npos ? s.size() : nl;
      size_t text = end > i && s[end - 1] == '\r' && nl != std::string_view::npos ? end - 1 : end;
      if (text > i && std::all_of(s.begin() + static_cast<std::ptrdiff_t>(i),
                                  s.begin() + static_cast<std::ptrdiff_t>(text), [](char ch) {
                                    return ch >= 0x20 && ch < 0x7F;
                                  })) {
        out.append(s, i, text - i);
        if (nl == std::string_view::npos) break;
        out.push_back('\n');
        i = nl + 1;
        lineStart = true;
        continue;
      }
    }
    char c = s[i];
    if (c == kEsc) {
      bool sgr = false;
      size_t len = escapeAt(s, i, sgr);
      std::string_view seq = s.substr(i, len);
      i += len;
      if (sgr) {
        line.style(seq);
        continue;
      }
      if (seq.size() < 3 || seq[1] != '[') continue;
      switch (seq.back()) {
        case 'K':
          line.erase(static_cast<int>(csiParam(seq, 0) > 2 ? 0 : csiParam(seq, 0)));
          break;
        case 'D':
          line.back(csiParam(seq, 1));
          break;
        case 'C':
          line.forward(csiParam(seq, 1));
          break;
        case 'G':
          line.column(csiParam(seq, 1) - 1);
          break;
        default:
          break;
      }
      continue;
    }
    if (c == '\r') {
      ++i;
      if (i < s.size() && s[i] == '\n') {
        ++i;
        line.flush(out);
        out.push_back('\n');
        lineStart = true;
      } else {
        line.carriageReturn();
      }
      continue;
    }
    if (c == '\n') {
      ++i;
      line.flush(out);
      out.push_back('\n');
      lineStart = true;
      continue;
    }
    if (c == '\b') {
      ++i;
      line.back(1);
      continue;
    }
    if (c == '\t') {
      ++i;
      line.tab();
      continue;
    }
    char32_t r = text::decodeRune(s, i);
    switch (text::runeShown(r)) {
      case text::RuneShown::Dropped:
        continue;
      case text::RuneShown::LineBreak:
        line.flush(out);
        out.push_back('\n');
        lineStart = true;
        continue;
      case text::RuneShown::Replaced:
        r = kReplacement;
        break;
      case text::RuneShown::Kept:
        break;
    }
    std::string glyph;
    text::appendRune(glyph, r);
    int width = text::runeWidth(r);
    if (width == 0 && line.attach(glyph)) continue;
    line.put(std::move(glyph), width);
  }
  line.flush(out);
  return out;
}

}  // namespace

std::string showControls(std::string_view s, std::string_view markerOn,
                         std::string_view markerOff) {
  std::string out;
  out.reserve(s.size());
  int column = 0;
  auto marker = [&](std::string_view m) {
    out.append(markerOn);
    out.append(m);
    out.append(markerOff);
    column += text::displayWidth(m);
  };
  auto hex = [&](const char* form, unsigned value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, form, value);
    marker(buf);
  };
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\n') {
      out.push_back('\n');
      column = 0;
      ++i;
      continue;
    }
    if (c == '\t') {
      int pad = kTabStop - column % kTabStop;
      out.append(static_cast<size_t>(pad), ' ');
      column += pad;
      ++i;
      continue;
    }
    if (c == '\r') {
      marker("\u240d");  // ␍
      ++i;
      continue;
    }
    if (c == 0x1b) {
      marker("\u241b");  // ␛
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7f) {
      hex("\\x%02x", c);
      ++i;
      continue;
    }
    size_t start = i;
    char32_t r = text::decodeRune(s, i);
    if (r == kReplacement && !isReplacementAt(s, start)) {
      hex("\\x%02x", c);  // an invalid byte, one at a time
      continue;
    }
    bool visible = r < 0x80 || (r >= 0xa0 && text::runeShown(r) == text::RuneShown::Kept);
    if (!visible) {
      hex(r > 0xffff ? "\\U%08x" : "\\u%04x", static_cast<unsigned>(r));
      continue;
    }
    out.append(s, start, i - start);
    column += text::runeWidth(r);
  }
  return out;
}

std::string cleanOutput(std::string_view text) {
  return cleanLines(text);
}

std::string clipboardSequence(std::string_view text) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "\x1b]52;c;";
  out.reserve(out.size() + (text.size() + 2) / 3 * 4 + 1);
  size_t i = 0;
  for (; i + 3 <= text.size(); i += 3) {
    uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(text[i])) << 16 |
                 static_cast<uint32_t>(static_cast<unsigned char>(text[i + 1])) << 8 |
                 static_cast<unsigned char>(text[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(n >> shift) & 63];
  }
  if (size_t left = text.size() - i; left > 0) {
    uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(text[i])) << 16;
    if (left == 2) n |= static_cast<uint32_t>(static_cast<unsigned char>(text[i + 1])) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += left == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  out += '\a';
  return out;
}

std::string cleanLine(std::string_view text) {
  return clean(text, false, false);
}

}  // namespace tovi::ui
