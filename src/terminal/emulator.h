// The screen emulator that shows a running command's output as a terminal would: the
// interface draws its screen below the transcript while a command runs. The program's
// output never reaches the real terminal then, so the emulator is the terminal it talks
// to: it keeps the answers to the program's queries (cursor position, device
// attributes), its bell and its window title for the caller to pass on.
#pragma once

#include <memory>
#include <optional>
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

  // What the program asked of its terminal since the last call.
  struct Requests {
    std::string answers;               // bytes a terminal would send back to the program
    bool bell = false;                 // it rang the bell at least once
    std::optional<std::string> title;  // the last window title it set, control characters removed
  };
  Requests takeRequests();
  // Answers nobody takes are dropped beyond this, so a program that floods the terminal
  // with queries cannot grow memory without bound.
  static constexpr size_t kMaxAnswers = 64 * 1024;
  static constexpr size_t kMaxTitle = 512;
  // An unfinished title sequence longer than this is not held for its end.
  static constexpr size_t kMaxHeldString = 4096;

  // The program asked for pastes to be marked (ESC [ ? 2004 h) and has not taken it back
  // (ESC [ ? 2004 l, a reset).
  bool bracketedPaste() const;

 private:
  struct Screen;
  std::unique_ptr<Screen> screen_;
};

TerminalEmulator NewTerminalEmulator(int cols, int rows);

}  // namespace tovi::terminal
