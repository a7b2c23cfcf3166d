// Finds output that can never be seen: plain text that scrolls off the screen within the
// same write. A command printing megabytes of lines shows only its last screenful, so the
// emulator need not lay out every character before it. The scanner follows escape
// sequences across writes just far enough to know where plain text starts, and the modes
// that decide whether skipping is exact (a scroll region, left and right margins,
// automatic wrapping).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovi::terminal {

class HiddenOutput {
 public:
  // [first, second) of bytes: text that a screen of cols x rows scrolls away unseen
  // before the bytes end (empty when there is none). Writing "\r" in its place leaves the
  // same screen and cursor. Every byte written to the terminal must pass through here, in
  // order, whether it is then skipped or not.
  struct Span {
    size_t first = 0;
    size_t second = 0;
    bool empty() const { return first == second; }
  };
  Span scan(std::string_view bytes, int cols, int rows);
  // Back to a freshly reset terminal.
  void reset() { *this = HiddenOutput(); }

 private:
  enum class State { Ground, Escape, Intermediate, Csi, String, StringEscape };
  void step(unsigned char b, int rows);
  void control(char final, int rows);
  Span hiddenPart(std::string_view bytes, size_t runStart, int cols, int rows) const;

  State state_ = State::Ground;
  bool oscString_ = false;   // a string that BEL may also end
  std::string params_;       // of the control sequence being read, up to a bound
  bool paramsCut_ = false;   // it had more than the bound
  bool regionSet_ = false;   // a scroll region smaller than the screen may be in force
  bool marginsOn_ = false;   // left and right margins may be in force
  bool autowrap_ = true;
  unsigned char last_ = 0;   // the byte before, to see a C1 control written in UTF-8
};

}  // namespace tovi::terminal
