// A vertically scrolling window onto lines of content. The content is a list of shared
// pieces of lines, so a transcript of many big blocks is shown without copying them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tui/text_lines.h"

namespace tovi::tui {

class Viewport {
 public:
  Viewport() = default;
  Viewport(int width, int height) : width_(width), height_(height) {}

  // Replaces the content. When the offset would point past the new end, the view moves
  // to the bottom; otherwise it stays where the reader left it.
  void setContent(std::string_view content);
  // The same, with the lines of the pieces one after the other.
  void setContent(std::vector<SharedLines> pieces);
  int width() const { return width_; }
  int height() const { return height_; }
  void setWidth(int w) { width_ = w < 0 ? 0 : w; }
  void setHeight(int h);

  int yOffset() const { return yOffset_; }
  void setYOffset(int offset);
  int totalLineCount() const { return total_; }
  int visibleLineCount() const;
  int maxYOffset() const;
  bool atTop() const { return yOffset_ <= 0; }
  bool atBottom() const { return yOffset_ >= maxYOffset(); }
  // How far down the content the view is, 0 to 1.
  double scrollPercent() const;

  void lineUp(int n = 1) { setYOffset(yOffset_ - n); }
  void lineDown(int n = 1) { setYOffset(yOffset_ + n); }
  void halfViewUp() { lineUp(height_ / 2); }
  void halfViewDown() { lineDown(height_ / 2); }
  void viewUp() { lineUp(height_); }  // one page
  void viewDown() { lineDown(height_); }
  void pageUp() { viewUp(); }
  void pageDown() { viewDown(); }
  void gotoTop() { yOffset_ = 0; }
  void gotoBottom() { yOffset_ = maxYOffset(); }

  // Exactly `height` lines, each cut at and filled up to `width` columns (when set).
  std::string view() const;

 private:
  int width_ = 0;
  int height_ = 0;
  int yOffset_ = 0;
  // Appends line index of the content (nothing past either end).
  void appendLine(int index, std::string& out) const;

  std::vector<SharedLines> pieces_;
  std::vector<int> starts_;  // the first line of each piece
  int total_ = 0;
};

}  // namespace tovi::tui
