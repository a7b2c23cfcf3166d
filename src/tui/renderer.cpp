#include "tui/renderer.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"

namespace tovi::tui {

namespace {
constexpr std::string_view kEraseLineRight = "\x1b[K";
constexpr std::string_view kEraseDown = "\x1b[J";
constexpr std::string_view kMouseOff = "\x1b[?1002l\x1b[?1003l\x1b[?1000l\x1b[?1006l";
// A frame is drawn with automatic wrapping off: a row that the terminal draws wider than
// it was measured (its width tables differ from ours) is then cut at the edge instead of
// pushing every later row down, which would leave the whole frame one row off until the
// next full redraw. Wrapping is back on after each frame, for whoever writes next.
constexpr std::string_view kAutowrapOff = "\x1b[?7l";
constexpr std::string_view kAutowrapOn = "\x1b[?7h";

// Removes every wrap mark; true when the row ended with one.
bool takeSoftWrap(std::string& row) {
  bool marked = row.size() >= kSoftWrap.size() &&
                std::string_view(row).substr(row.size() - kSoftWrap.size()) == kSoftWrap;
  for (size_t at = row.find(kSoftWrap); at != std::string::npos; at = row.find(kSoftWrap, at)) {
    row.erase(at, kSoftWrap.size());
  }
  return marked;
}

}  // namespace

std::vector<Renderer::Row> Renderer::frameRows(std::string_view view, int width, int height) {
  std::vector<std::string> lines = text::splitLines(view);
  if (height > 0 && static_cast<int>(lines.size()) > height) {
    lines.erase(lines.begin(), lines.end() - height);
  }
  std::vector<Row> rows;
  rows.reserve(lines.size());
  std::vector<bool> marked;
  marked.reserve(lines.size());
  for (auto& line : lines) {
    // A carriage return inside a line would send the cursor back over drawn text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    bool mark = takeSoftWrap(line);
    if (width > 0 && text::displayWidth(line) > width) {
      // What is cut off would be missing from the joined text.
      line = text::truncateToWidth(line, width);
      mark = false;
    }
    marked.push_back(mark);
    rows.push_back({std::move(line), false});
  }
  // A row is joined to the next only where the terminal's own wrap lands exactly where
  // ours did.
  for (size_t i = 0; i + 1 < rows.size(); ++i) {
    rows[i].joined = marked[i] && width > 0 && text::displayWidth(rows[i].text) == width &&
                     text::plainAscii(rows[i].text) && text::plainAscii(rows[i + 1].text);
  }
  return rows;
}

std::vector<std::string> Renderer::frameLines(std::string_view view, int width, int height) {
  std::vector<std::string> lines;
  for (auto& row : frameRows(view, width, height)) lines.push_back(std::move(row.text));
  return lines;
}

Error Renderer::resize(int width, int height) {
  if (width == width_ && height == height_) return {};
  width_ = width;
  height_ = height;
  // The terminal has re-wrapped what it shows; only a full redraw is reliable.
  if (altScreen_) return clearScreen();
  repaint();
  return {};
}

void Renderer::repaint() {
  fullRepaint_ = true;
  lastView_.clear();
}

Error Renderer::render(std::string_view view) {
  if (view.empty()) return {};
  if (!fullRepaint_ && view == lastView_) return {};
  std::vector<Row> rows = frameRows(view, width_, height_);

  std::string out(kAutowrapOff);
  if (linesRendered_ > 1) out += fmt::format("\x1b[{}A", linesRendered_ - 1);
  out += '\r';
  if (fullRepaint_) out += kEraseDown;
  for (size_t i = 0; i < rows.size();) {
    // A run of joined rows is drawn whole or not at all: the terminal remembers a wrap
    // only when it made it itself.
    size_t end = i + 1;
    while (rows[end - 1].joined && end < rows.size()) ++end;
    bool same = !fullRepaint_ && end <= lastRows_.size() &&
                std::equal(rows.begin() + static_cast<std::ptrdiff_t>(i),
                           rows.begin() + static_cast<std::ptrdiff_t>(end),
                           lastRows_.begin() + static_cast<std::ptrdiff_t>(i));
    if (i > 0) out += "\r\n";
    if (same) {
      for (size_t k = i + 1; k < end; ++k) out += "\r\n";
      i = end;
      continue;
    }
    // Erased first: a row the terminal draws narrower than measured leaves nothing old
    // at its end.
    out += kEraseLineRight;
    if (end - i == 1) {
      out += rows[i].text;
      i = end;
      continue;
    }
    // The terminal wraps each full row into the next; the rows after the first are
    // erased behind their text, since erasing at the last column would take its
    // character too.
    out += kAutowrapOn;
    for (size_t k = i; k < end; ++k) {
      out += rows[k].text;
      if (k > i && text::displayWidth(rows[k].text) < width_) out += kEraseLineRight;
    }
    out += kAutowrapOff;
    i = end;
  }
  if (!fullRepaint_ && static_cast<int>(rows.size()) < linesRendered_) {
    // Clear what is left of the taller previous frame, then come back to the last line.
    out += "\r\n";
    out += kEraseDown;
    out += "\x1b[1A";
  }
  out += kAutowrapOn;
  Error err = write(out);
  if (err) return err;
  lastView_.assign(view);
  lastRows_ = std::move(rows);
  linesRendered_ = static_cast<int>(lastRows_.size());
  fullRepaint_ = false;
  return {};
}

Error Renderer::enterAltScreen() {
  if (altScreen_) return {};
  altScreen_ = true;
  linesRendered_ = 0;
  repaint();
  std::string out = "\x1b[?1049h\x1b[H\x1b[2J";
  // Some terminals keep cursor visibility per screen.
  if (cursorHidden_) out += "\x1b[?25l";
  return write(out);
}

Error Renderer::exitAltScreen() {
  if (!altScreen_) return {};
  altScreen_ = false;
  linesRendered_ = 0;
  repaint();
  std::string out = "\x1b[?1049l";
  if (cursorHidden_) out += "\x1b[?25l";
  return write(out);
}

Error Renderer::clearScreen() {
  linesRendered_ = 0;
  repaint();
  return write("\x1b[2J\x1b[H");
}

Error Renderer::setMouse(MouseMode mode) {
  if (mode == mouse_) return {};
  mouse_ = mode;
  switch (mode) {
    case MouseMode::Off:
      return write(kMouseOff);
    case MouseMode::CellMotion:
      return write("\x1b[?1003l\x1b[?1002h\x1b[?1006h");
    case MouseMode::AllMotion:
      return write("\x1b[?1002l\x1b[?1003h\x1b[?1006h");
  }
  return {};
}

Error Renderer::setBracketedPaste(bool on) {
  if (on == bracketedPaste_) return {};
  bracketedPaste_ = on;
  return write(on ? "\x1b[?2004h" : "\x1b[?2004l");
}

Error Renderer::setCursorVisible(bool visible) {
  if (visible == !cursorHidden_) return {};
  cursorHidden_ = !visible;
  return write(visible ? "\x1b[?25h" : "\x1b[?25l");
}

Error Renderer::reapplyModes() {
  std::string out = bracketedPaste_ ? "\x1b[?2004h" : "\x1b[?2004l";
  switch (mouse_) {
    case MouseMode::Off:
      out += kMouseOff;
      break;
    case MouseMode::CellMotion:
      out += "\x1b[?1003l\x1b[?1002h\x1b[?1006h";
      break;
    case MouseMode::AllMotion:
      out += "\x1b[?1002l\x1b[?1003h\x1b[?1006h";
      break;
  }
  out += cursorHidden_ ? "\x1b[?25l" : "\x1b[?25h";
  return write(out);
}

Error Renderer::bell(std::chrono::steady_clock::time_point now) {
  if (lastBell_ && now - *lastBell_ < kBellInterval) return Error();
  lastBell_ = now;
  return write("\a");
}

Error Renderer::setTitle(std::string_view title) {
  std::string out;
  if (!titleSaved_) out += "\x1b[22;2t";
  titleSaved_ = true;
  // The caller's text must hold no control characters; one would end the sequence.
  out += "\x1b]2;";
  out += title;
  out += "\x1b\\";
  return write(out);
}

std::string Renderer::restoreSequence() const {
  std::string out;
  if (titleSaved_) out += "\x1b[23;2t";
  if (mouse_ != MouseMode::Off) out += kMouseOff;
  if (bracketedPaste_) out += "\x1b[?2004l";
  if (altScreen_) {
    out += "\x1b[?1049l";
  } else if (linesRendered_ > 0) {
    out += "\r\n";
  }
  out += kAutowrapOn;
  out += "\x1b[?25h";
  return out;
}

}  // namespace tovi::tui
