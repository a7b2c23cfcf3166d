/*
 * Keeps the content as shared pieces of lines plus the first line number of each, so any line is
 * found by binary search without joining the pieces. setContent rebuilds that index, setHeight and
 * setYOffset clamp the offset to 0..maxYOffset, and view draws height rows from the offset,
 * leaving rows past the end empty.
 */
#include "tui/viewport.h"

#include <algorithm>

#include "base/text.h"
#include "tui/style.h"

namespace tovi::tui {

void Viewport::setContent(std::string_view content) {
  setContent(std::vector<SharedLines>{makeLines(std::string(content))});
}

void Viewport::setContent(std::vector<SharedLines> pieces) {
  pieces_ = std::move(pieces);
  starts_.clear();
  starts_.reserve(pieces_.size());
  total_ = 0;
  for (const auto& p : pieces_) {
    starts_.push_back(total_);
    total_ += static_cast<int>(p->lineCount());
  }
  if (yOffset_ > totalLineCount() - 1) gotoBottom();
}

void Viewport::appendLine(int index, std::string& out) const {
  if (index < 0 || index >= total_) return;
  auto it = std::upper_bound(starts_.begin(), starts_.end(), index);
  size_t piece = static_cast<size_t>(it - starts_.begin()) - 1;
  pieces_[piece]->appendLine(static_cast<size_t>(index - starts_[piece]), out);
}

void Viewport::setHeight(int h) {
  height_ = std::max(h, 0);
  yOffset_ = std::clamp(yOffset_, 0, maxYOffset());
}

int Viewport::maxYOffset() const {
  return std::max(0, totalLineCount() - height_);
}

void Viewport::setYOffset(int offset) {
  yOffset_ = std::clamp(offset, 0, maxYOffset());
}

int Viewport::visibleLineCount() const {
  return std::min(height_, std::max(0, totalLineCount() - yOffset_));
}

double Viewport::scrollPercent() const {
  if (height_ >= totalLineCount()) return 1.0;
  double p = static_cast<double>(yOffset_) / static_cast<double>(maxYOffset());
  return std::clamp(p, 0.0, 1.0);
}

std::string Viewport::view() const {
  std::string out;
  std::string line;
  for (int row = 0; row < height_; ++row) {
    if (row > 0) out += '\n';
    if (width_ <= 0) {
      appendLine(yOffset_ + row, out);
      continue;
    }
    line.clear();
    appendLine(yOffset_ + row, line);
    std::string cut =
        text::displayWidth(line) > width_ ? text::truncateToWidth(line, width_) : std::string(line);
    out += padRight(cut, width_);
  }
  return out;
}

}  // namespace tovi::tui
