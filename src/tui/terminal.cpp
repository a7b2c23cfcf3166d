/*
 * Wraps the POSIX calls the text interface needs: checking for a terminal, switching a descriptor
 * to raw mode and back, reading the window size and writing whole buffers. Failures come back as
 * Error values whose message joins a description with the errno text.
 */
#include "tui/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/sys.h"

namespace tovi::tui::term {

namespace {
Error sysError(const char* what) {
  return Error(fmt::format("{}: {}", what, std::strerror(errno)));
}
}  // namespace

bool isTerminal(int fd) {
  return fd >= 0 && isatty(fd) == 1;
}

// The returned value holds the settings read before any change, and the caller keeps it to hand to
// restore later.
Result<termios> makeRaw(int fd) {
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) return sysError("failed to read terminal settings");
  termios raw = saved;
  raw.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  // VMIN 1 with VTIME 0 makes each read block until at least one byte arrives, with no timeout.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) return sysError("failed to set raw mode");
  return saved;
}

Error restore(int fd, const termios& saved) {
  if (tcsetattr(fd, TCSANOW, &saved) != 0) return sysError("failed to restore terminal settings");
  return {};
}

Result<Size> windowSize(int fd) {
  winsize ws{};
  if (fd < 0 || ioctl(fd, TIOCGWINSZ, &ws) != 0) return sysError("failed to read window size");
  // A zero column or row count is reported as an error rather than as a zero size.
  if (ws.ws_col == 0 || ws.ws_row == 0) return Error("terminal reports no window size");
  return Size{ws.ws_col, ws.ws_row};
}

Error writeAll(int fd, const char* data, size_t len) {
  return wrap("failed to write to terminal", sys::writeAll(fd, std::string_view(data, len)));
}

}  // namespace tovi::tui::term
