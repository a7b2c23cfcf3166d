// The screen emulator that shows a running command's output as a terminal would: the
// interface draws its screen below the transcript while a command runs. Queries the
// program sends (cursor or status reports) are never answered: the shell's real
// terminal answers those, and a second answer would reach the program as typed input.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace tovi::terminal {

class TerminalEmulator {
 public:
  // Sizes below one cell are raised to one.
  TerminalEmulator(int cols, int rows);
  ~TerminalEmulator();
  TerminalEmulator(TerminalEmulator&&) noexcept;
  TerminalEmulator& operator=(TerminalEmulator&&) noexcept;

  // Bytes may end inside a UTF-8 character or an escape sequence; the rest may follow.
  Error Write(std::string_view bytes);
  // Keeps the content that still fits.
  void Resize(int cols, int rows);
  // Columns, rows.
  std::pair<int, int> Size() const;
  // An empty screen of the current size, cursor home and visible.
  void Reset();

  // Every row without its trailing blanks, joined by line feeds, trailing line feeds removed.
  std::string GetVisibleContent() const;
  // Every row in full width with the cursor cell in reverse video (when visible); rows
  // below both the last non-blank row and the cursor are left out.
  std::string RenderWithCursor() const;

  std::pair<int, int> cursor() const;  // column, row
  bool cursorVisible() const;

  // Characters of cells 0..cols-1 of row, without trailing blanks.
  std::string renderLine(int row, int cols) const;

 private:
  struct Screen;
  std::unique_ptr<Screen> screen_;
};

TerminalEmulator NewTerminalEmulator(int cols, int rows);

}  // namespace tovi::terminal
