/*
 * Implements the TextArea editor over a vector of UTF-32 lines, with a logical cursor (row_, col_)
 * counted in runes. Edits go through insertRunes and the delete helpers, which always leave at
 * least one line. segments() splits each line into soft-wrapped rows by display width, and
 * cursorVisualRow, keepCursorVisible, moveVertical and view all count rows through it. update
 * passes keys to handleKey only while focused. handleKey clears the goal column except for
 * vertical moves, and it ends by scrolling offset_ so the cursor is in view.
 */
#include "tui/textarea.h"

#include <algorithm>
#include <any>

#include "base/text.h"

namespace tovi::tui {

namespace {

std::string toUtf8(std::u32string_view runes) {
  std::string out;
  for (char32_t r : runes) text::appendRune(out, r);
  return out;
}

// Word motions treat only blank, tab and U+3000 as separators, so other whitespace counts as part
// of a word.
bool isSpace(char32_t r) {
  return r == U' ' || r == U'\t' || r == 0x3000;
}

// Text as the editor stores it: line breaks as LF, tabs as blanks, no control characters.
std::u32string cleanRunes(std::u32string_view in) {
  std::u32string out;
  out.reserve(in.size());
  // A lone CR or a CRLF pair becomes one LF, and C0 controls other than LF, DEL and C1 controls
  // are dropped, so insertRunes only ever sees LF as a break.
  for (size_t i = 0; i < in.size(); ++i) {
    char32_t r = in[i];
    if (r == U'\r') {
      out += U'\n';
      if (i + 1 < in.size() && in[i + 1] == U'\n') ++i;
    } else if (r == U'\t') {
      out += U"    ";
    } else if (r == U'\n' || !(r < 0x20 || (r >= 0x7f && r < 0xa0))) {
      out += r;
    }
  }
  return out;
}

}  // namespace

bool KeyBinding::matches(const std::string& name) const {
  return enabled && std::find(keys.begin(), keys.end(), name) != keys.end();
}

TextArea::TextArea() {
  cursorStyle = Style().reverse();
}

void TextArea::setCursorColour(std::string_view colour) {
  cursorStyle = Style().foreground(colour).reverse();
}

// A change of width or height can move the cursor's visual row, so the scroll offset is
// recomputed.
void TextArea::setWidth(int w) {
  width_ = std::max(w, 0);
  keepCursorVisible();
}

void TextArea::setHeight(int h) {
  h = std::max(h, 1);
  // The floor of 1 is applied before the cap, and a maxHeight_ of 0 means no cap.
  if (maxHeight_ > 0) h = std::min(h, maxHeight_);
  height_ = h;
  keepCursorVisible();
}

void TextArea::setMaxHeight(int h) {
  maxHeight_ = std::max(h, 0);
  // Re-applies setHeight so the current height is clamped to the new cap.
  setHeight(height_);
}

// 0 means no wrapping. Otherwise the prompt's display width is taken off, leaving at least one
// column; width 10 with a two-column prompt gives 8.
int TextArea::contentWidth() const {
  if (width_ <= 0) return 0;
  return std::max(1, width_ - text::displayWidth(prompt_));
}

// Wraps greedily by rune width into half-open [start,end) rune ranges. A row breaks before the
// rune that would overflow, but a rune wider than cw still gets a row to itself. With cw 3,
// "abcdefgh" gives [0,3) [3,6) [6,8), while "abcdef" gives [0,3) [3,6) [6,6). An empty line gives
// the single segment [0,0).
std::vector<TextArea::Segment> TextArea::segments(int line) const {
  const std::u32string& l = lines_[static_cast<size_t>(line)];
  int cw = contentWidth();
  std::vector<Segment> segs;
  if (cw <= 0) return {Segment{0, static_cast<int>(l.size())}};
  int start = 0, used = 0;
  for (int i = 0; i < static_cast<int>(l.size()); ++i) {
    int w = text::runeWidth(l[static_cast<size_t>(i)]);
    if (used + w > cw && i > start) {
      segs.push_back({start, i});
      start = i;
      used = 0;
    }
    used += w;
  }
  segs.push_back({start, static_cast<int>(l.size())});
  // A full last row leaves no cell for the cursor at the line's end: give it a row.
  if (used >= cw && !l.empty())
    segs.push_back({static_cast<int>(l.size()), static_cast<int>(l.size())});
  return segs;
}

// Adds the rows of every earlier line, then finds the cursor's segment. A column equal to a
// segment's end belongs to the next segment, except on the last one. Segments are recomputed for
// each line above, so the cost grows with the cursor's line number.
int TextArea::cursorVisualRow() const {
  int visual = 0;
  for (int i = 0; i < row_; ++i) visual += static_cast<int>(segments(i).size());
  auto segs = segments(row_);
  for (size_t s = 0; s < segs.size(); ++s) {
    bool last = s + 1 == segs.size();
    if (col_ < segs[s].end || (last && col_ <= segs[s].end)) return visual + static_cast<int>(s);
  }
  return visual + static_cast<int>(segs.size()) - 1;
}

// Scrolls by the least amount needed; with height 3, offset 0 and the cursor on visual row 5, the
// offset becomes 3.
void TextArea::keepCursorVisible() {
  int cursor = cursorVisualRow();
  if (cursor < offset_) offset_ = cursor;
  if (cursor >= offset_ + height_) offset_ = cursor - height_ + 1;
  offset_ = std::max(offset_, 0);
}

// Counts runes plus one per line break between lines, the same rune count as value().
int TextArea::totalChars() const {
  int n = 0;
  for (auto& l : lines_) n += static_cast<int>(l.size());
  return n + static_cast<int>(lines_.size()) - 1;
}

std::string TextArea::value() const {
  std::string out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i) out += '\n';
    out += toUtf8(lines_[i]);
  }
  return out;
}

// Only the text, cursor, scroll offset and goal column are reset; size, focus, limits and styles
// stay.
void TextArea::reset() {
  goalColumn_ = -1;
  lines_.assign(1, std::u32string());
  row_ = col_ = offset_ = 0;
}

void TextArea::setValue(std::string_view s) {
  reset();
  insert(s);
}

void TextArea::insert(std::string_view s) {
  std::u32string runes;
  for (char32_t r : text::toRunes(s)) runes += r;
  insertRunes(runes);
}

// The char limit cuts the cleaned runes to the room left, counting line breaks as characters; with
// a limit of 5 and "abc" present, inserting "de\nf" keeps only "de".
void TextArea::insertRunes(const std::u32string& raw) {
  goalColumn_ = -1;
  std::u32string runes = cleanRunes(raw);
  if (charLimit_ > 0) {
    int room = charLimit_ - totalChars();
    if (room <= 0) return;
    if (static_cast<int>(runes.size()) > room) runes.resize(static_cast<size_t>(room));
  }
  for (char32_t r : runes) {
    // The reference is taken anew for each rune because inserting into lines_ may reallocate the
    // vector.
    auto& line = lines_[static_cast<size_t>(row_)];
    // A break splits the line at the cursor: the tail becomes a new line below, and the cursor
    // goes to its start.
    if (r == U'\n') {
      std::u32string tail = line.substr(static_cast<size_t>(col_));
      line.resize(static_cast<size_t>(col_));
      lines_.insert(lines_.begin() + row_ + 1, std::move(tail));
      ++row_;
      col_ = 0;
      continue;
    }
    line.insert(line.begin() + col_, r);
    ++col_;
  }
  keepCursorVisible();
}

void TextArea::cursorStart() {
  col_ = 0;
}
void TextArea::cursorEnd() {
  col_ = static_cast<int>(lines_[static_cast<size_t>(row_)].size());
}
void TextArea::moveToBegin() {
  row_ = col_ = 0;
  keepCursorVisible();
}
void TextArea::moveToEnd() {
  row_ = lineCount() - 1;
  cursorEnd();
  keepCursorVisible();
}

// From column 0 this moves to the end of the previous line; at the very start of the text nothing
// happens.
void TextArea::charBackward() {
  if (col_ > 0) {
    --col_;
  } else if (row_ > 0) {
    --row_;
    cursorEnd();
  }
}

void TextArea::charForward() {
  if (col_ < static_cast<int>(lines_[static_cast<size_t>(row_)].size())) {
    ++col_;
  } else if (row_ + 1 < lineCount()) {
    ++row_;
    col_ = 0;
  }
}

// At column 0 the line is appended to the previous one and the cursor lands at the join point.
void TextArea::deleteBackward() {
  auto& line = lines_[static_cast<size_t>(row_)];
  if (col_ > 0) {
    line.erase(static_cast<size_t>(col_ - 1), 1);
    --col_;
  } else if (row_ > 0) {
    auto& prev = lines_[static_cast<size_t>(row_ - 1)];
    col_ = static_cast<int>(prev.size());
    prev += line;
    lines_.erase(lines_.begin() + row_);
    --row_;
  }
}

// At the line's end the next line is pulled up onto this one, and the cursor stays where it is.
void TextArea::deleteForward() {
  auto& line = lines_[static_cast<size_t>(row_)];
  if (col_ < static_cast<int>(line.size())) {
    line.erase(static_cast<size_t>(col_), 1);
  } else if (row_ + 1 < lineCount()) {
    line += lines_[static_cast<size_t>(row_ + 1)];
    lines_.erase(lines_.begin() + row_ + 1);
  }
}

// Skips blanks, then the word before them, within the current line only; at column 0 it steps to
// the end of the previous line instead.
void TextArea::wordBackward() {
  if (col_ == 0) {
    charBackward();
    return;
  }
  const auto& line = lines_[static_cast<size_t>(row_)];
  while (col_ > 0 && isSpace(line[static_cast<size_t>(col_ - 1)])) --col_;
  while (col_ > 0 && !isSpace(line[static_cast<size_t>(col_ - 1)])) --col_;
}

void TextArea::wordForward() {
  const auto& line = lines_[static_cast<size_t>(row_)];
  int n = static_cast<int>(line.size());
  if (col_ == n) {
    charForward();
    return;
  }
  while (col_ < n && isSpace(line[static_cast<size_t>(col_)])) ++col_;
  while (col_ < n && !isSpace(line[static_cast<size_t>(col_)])) ++col_;
}

// Erases from the word start found by wordBackward up to the old column; at column 0 it joins
// lines as backspace does.
void TextArea::deleteWordBackward() {
  if (col_ == 0) {
    deleteBackward();
    return;
  }
  int end = col_;
  wordBackward();
  lines_[static_cast<size_t>(row_)].erase(static_cast<size_t>(col_),
                                          static_cast<size_t>(end - col_));
}

void TextArea::deleteWordForward() {
  auto& line = lines_[static_cast<size_t>(row_)];
  if (col_ == static_cast<int>(line.size())) {
    deleteForward();
    return;
  }
  int start = col_;
  wordForward();
  // wordForward has moved col_, so it is put back to the start of the erased range.
  line.erase(static_cast<size_t>(start), static_cast<size_t>(col_ - start));
  col_ = start;
}

// Finds the segment holding the cursor with the same end rule as cursorVisualRow, then measures
// the cursor's display column within that row. It aims at the same column in the row above or
// below, crossing into the neighbouring line from a line's first or last row.
void TextArea::moveVertical(int delta) {
  auto segs = segments(row_);
  size_t s = 0;
  while (s + 1 < segs.size() && col_ >= segs[s].end) ++s;
  const auto& line = lines_[static_cast<size_t>(row_)];
  int column = 0;  // display column of the cursor inside its row
  for (int i = segs[s].start; i < col_; ++i)
    column += text::runeWidth(line[static_cast<size_t>(i)]);
  // The first vertical move records its column, and later ones reuse it, so passing through a
  // short row keeps the original column.
  if (goalColumn_ >= 0) column = goalColumn_;
  goalColumn_ = column;

  int targetLine = row_;
  int targetSeg = static_cast<int>(s) + delta;
  if (targetSeg < 0) {
    // At the first or last row of the text the cursor stays put, but goalColumn_ has still been
    // set.
    if (row_ == 0) return;
    targetLine = row_ - 1;
    targetSeg = static_cast<int>(segments(targetLine).size()) - 1;
  } else if (targetSeg >= static_cast<int>(segs.size())) {
    if (row_ + 1 >= lineCount()) return;
    targetLine = row_ + 1;
    targetSeg = 0;
  }
  auto targetSegs = segments(targetLine);
  Segment seg = targetSegs[static_cast<size_t>(targetSeg)];
  bool lastSeg = targetSeg + 1 == static_cast<int>(targetSegs.size());
  const auto& target = lines_[static_cast<size_t>(targetLine)];
  int pos = seg.start, used = 0;
  // Stops before any rune that would pass the goal column, so a wide rune across that column
  // leaves the cursor in front of it.
  while (pos < seg.end) {
    int w = text::runeWidth(target[static_cast<size_t>(pos)]);
    if (used + w > column) break;
    used += w;
    ++pos;
  }
  // Landing on the end of a wrapped row would put the cursor on the next row.
  if (!lastSeg && pos == seg.end && pos > seg.start) --pos;
  row_ = targetLine;
  col_ = pos;
}

Cmd TextArea::update(const Msg& msg) {
  if (!focused_) return nullptr;
  if (auto* key = std::any_cast<KeyMsg>(&msg)) handleKey(*key);
  return nullptr;
}

void TextArea::handleKey(const KeyMsg& key) {
  // A paste skips the key map and is inserted whole, subject to cleaning and the char limit.
  if (key.paste) {
    insertRunes(key.runes);
    return;
  }
  const std::string name = key.name();
  const TextAreaKeyMap& k = keyMap;
  // Only the up and down bindings keep goalColumn_; every other key, bound or not, starts a fresh
  // goal.
  if (!k.lineNext.matches(name) && !k.linePrevious.matches(name)) goalColumn_ = -1;
  // Bindings are tried in this order and the first match wins, so a name bound to two actions runs
  // only the earlier one.
  if (k.deleteAfterCursor.matches(name)) {
    // Cuts to the line end but never joins the next line, unlike deleteForward.
    lines_[static_cast<size_t>(row_)].resize(static_cast<size_t>(col_));
  } else if (k.deleteBeforeCursor.matches(name)) {
    lines_[static_cast<size_t>(row_)].erase(0, static_cast<size_t>(col_));
    col_ = 0;
  } else if (k.insertNewline.matches(name)) {
    insertRunes(U"\n");
  } else if (k.deleteCharBackward.matches(name)) {
    deleteBackward();
  } else if (k.deleteWordBackward.matches(name)) {
    deleteWordBackward();
  } else if (k.deleteCharForward.matches(name)) {
    deleteForward();
  } else if (k.deleteWordForward.matches(name)) {
    deleteWordForward();
  } else if (k.lineEnd.matches(name)) {
    cursorEnd();
  } else if (k.lineStart.matches(name)) {
    cursorStart();
  } else if (k.charForward.matches(name)) {
    charForward();
  } else if (k.charBackward.matches(name)) {
    charBackward();
  } else if (k.wordForward.matches(name)) {
    wordForward();
  } else if (k.wordBackward.matches(name)) {
    wordBackward();
  } else if (k.lineNext.matches(name)) {
    moveVertical(1);
  } else if (k.linePrevious.matches(name)) {
    moveVertical(-1);
  } else if (k.inputBegin.matches(name)) {
    moveToBegin();
  } else if (k.inputEnd.matches(name)) {
    moveToEnd();
  } else if ((key.type == KeyType::Runes || key.type == KeyType::Space) && !key.alt && !key.ctrl) {
    insertRunes(key.runes);
  }
  // The motion and delete helpers do not scroll, so scrolling happens once here after any key.
  keepCursorVisible();
}

// Draws the prompt and then the segment's runes. Where the cursor is, the rune under it (or a
// blank at the row end) is drawn in cursorStyle and counted as at least one column. Blanks fill
// the row up to contentWidth, so rows match in width when wrapping is on.
std::string TextArea::renderRow(int line, Segment seg, bool cursorHere) const {
  const TextAreaStyle& st = focused_ ? focusedStyle : blurredStyle;
  const std::u32string& l = lines_[static_cast<size_t>(line)];
  std::u32string_view all(l);
  std::string out = st.prompt.render(prompt_);
  int cw = contentWidth();
  int used = 0;
  auto addText = [&](std::u32string_view runes) {
    if (runes.empty()) return;
    std::string s = toUtf8(runes);
    used += text::displayWidth(s);
    out += st.text.render(s);
  };
  if (cursorHere) {
    addText(all.substr(static_cast<size_t>(seg.start), static_cast<size_t>(col_ - seg.start)));
    std::string under = col_ < seg.end ? toUtf8(all.substr(static_cast<size_t>(col_), 1)) : " ";
    used += std::max(text::displayWidth(under), 1);
    out += cursorStyle.render(under);
    if (col_ < seg.end) {
      addText(all.substr(static_cast<size_t>(col_ + 1), static_cast<size_t>(seg.end - col_ - 1)));
    }
  } else {
    addText(all.substr(static_cast<size_t>(seg.start), static_cast<size_t>(seg.end - seg.start)));
  }
  if (cw > used) out += st.text.render(std::string(static_cast<size_t>(cw - used), ' '));
  return out;
}

std::string TextArea::view() const {
  const TextAreaStyle& st = focused_ ? focusedStyle : blurredStyle;
  const int cw = contentWidth();
  std::vector<std::string> rows;
  auto blankRow = [&] {
    std::string r = st.prompt.render(prompt_);
    if (cw > 0) r += st.text.render(std::string(static_cast<size_t>(cw), ' '));
    return r;
  };

  // An empty text with a placeholder shows that placeholder instead. When focused, its first
  // character is drawn as the cursor, and the rest is truncated to the content width.
  if (lineCount() == 1 && lines_[0].empty() && !placeholder_.empty()) {
    std::string row = st.prompt.render(prompt_);
    std::u32string ph;
    for (char32_t r : text::toRunes(placeholder_)) ph += r;
    std::string first = toUtf8(std::u32string_view(ph).substr(0, 1));
    std::string rest = toUtf8(std::u32string_view(ph).substr(1));
    if (cw > 0) rest = text::truncateToWidth(rest, std::max(cw - text::displayWidth(first), 0));
    row += focused_ ? cursorStyle.render(first) : st.placeholder.render(first);
    row += st.placeholder.render(rest);
    int used = text::displayWidth(first) + text::displayWidth(rest);
    if (cw > used) row += st.text.render(std::string(static_cast<size_t>(cw - used), ' '));
    rows.push_back(std::move(row));
    while (static_cast<int>(rows.size()) < height_) rows.push_back(blankRow());
    return text::join(rows, "\n");
  }

  const int cursorRow = cursorVisualRow();
  // The stored offset is clamped so the cursor row is always among the rows shown; with height 3
  // and the cursor on row 5, the offset lies between 3 and 5.
  int offset = std::clamp(offset_, std::max(0, cursorRow - height_ + 1), cursorRow);
  int visual = 0;
  // Segments are computed even for lines above the offset, so that visual counts rows from the top
  // of the text; rows before the offset are skipped.
  for (int line = 0; line < lineCount() && static_cast<int>(rows.size()) < height_; ++line) {
    auto segs = segments(line);
    for (size_t s = 0; s < segs.size(); ++s, ++visual) {
      if (visual < offset) continue;
      if (static_cast<int>(rows.size()) >= height_) break;
      rows.push_back(renderRow(line, segs[s], focused_ && visual == cursorRow));
    }
  }
  while (static_cast<int>(rows.size()) < height_) rows.push_back(blankRow());
  return text::join(rows, "\n");
}

}  // namespace tovi::tui
