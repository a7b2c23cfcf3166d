// The window's size, and the size the shell's terminal was last given. The terminal
// follows the window (less the frame the interface draws around a command's screen) and
// is told only when its size really changes: a program answers every change by redrawing.
#pragma once

#include <cstdint>

#include "ui/shell_port.h"

namespace tovi::ui {

class ScreenSize {
 public:
  int width() const { return width_; }
  int height() const { return height_; }
  // No window size has arrived yet.
  bool unknown() const { return width_ == 0; }
  void setWindow(int width, int height) {
    width_ = width;
    height_ = height;
  }

  uint16_t shellRows() const { return rows_; }
  uint16_t shellCols() const { return cols_; }
  bool shellDiffers(uint16_t rows, uint16_t cols) const { return rows != rows_ || cols != cols_; }
  // Resizes the shell's terminal; the size is remembered only when that worked, so a
  // failed resize is tried again next time. True when it worked.
  bool resizeShell(ShellPort* shell, uint16_t rows, uint16_t cols) {
    if (!shell || shell->resize(rows, cols)) return false;
    rows_ = rows;
    cols_ = cols;
    return true;
  }

 private:
  int width_ = 0;
  int height_ = 0;
  uint16_t rows_ = 0;
  uint16_t cols_ = 0;
};

}  // namespace tovi::ui
