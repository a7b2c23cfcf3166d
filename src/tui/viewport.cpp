#include "tui/viewport.h"

#include <algorithm>

#include "base/text.h"
#include "tui/style.h"

namespace tovi::tui {

void Viewport::setContent(std::string_view content) {
  std::string normal;
  normal.reserve(content.size());
  for (size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') continue;
    normal += content[i];
  }
  lines_ = text::splitLines(normal);
  if (yOffset_ > totalLineCount() - 1) gotoBottom();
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
  for (int row = 0; row < height_; ++row) {
    if (row > 0) out += '\n';
    int index = yOffset_ + row;
    std::string_view line =
        index < totalLineCount() ? std::string_view(lines_[static_cast<size_t>(index)]) : "";
    if (width_ <= 0) {
      out += line;
      continue;
    }
    std::string cut =
        text::displayWidth(line) > width_ ? text::truncateToWidth(line, width_) : std::string(line);
    out += padRight(cut, width_);
  }
  return out;
}

}  // namespace tovi::tui
