// Low-level terminal control: raw mode, window size, and restoring the terminal from
// signal handlers.
#pragma once

#include <termios.h>

#include "base/result.h"

namespace tovi::tui::term {

bool isTerminal(int fd);

// Puts fd into raw mode and returns the previous settings.
Result<termios> makeRaw(int fd);
Error restore(int fd, const termios& saved);

struct Size {
  int width = 0;
  int height = 0;
};
// The window size of fd, when fd is a terminal that reports one.
Result<Size> windowSize(int fd);

// Writes all of bytes, retrying short writes and interruptions.
Error writeAll(int fd, const char* data, size_t len);

}  // namespace tovi::tui::term
