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
#include <utility>
#include <vector>

namespace tovi::terminal {

class HiddenOutput {
 public:
  // Reads bytes on from where the last call ended and returns where the plain text that
  // runs to their end starts (bytes.size() when they end in something else). Every byte
  // written to the terminal passes through here, in order, whether it is then skipped or
  // not.
  size_t plainTail(std::string_view bytes);

  // [first, second) of plain text (from plainTail) that a screen of cols x rows scrolls
  // away unseen before the text ends, when the text starts with the cursor on cursorRow.
  // Writing "\r" in its place leaves the same screen and cursor.
  struct Span {
    size_t first = 0;
    size_t second = 0;
    bool empty() const { return first == second; }
  };
  Span hidden(std::string_view text, int cols, int rows, int cursorRow) const;

  // A repeat request (CSI Ps b) seen by the last plainTail: the index of its final byte
  // in those bytes, and what it repeats: the last character printed before it (with a
  // width), count times. libvterm 0.3.1 loops forever on one that follows no character or
  // a zero-width one, so the emulator carries repeats out itself.
  struct Repeat {
    size_t final = 0;
    std::string text;
  };
  std::vector<Repeat> takeRepeats() { return std::exchange(repeats_, {}); }

  // Back to a freshly reset terminal.
  void reset() { *this = HiddenOutput(); }

 private:
  enum class State { Ground, Escape, Intermediate, Csi, String, StringEscape };
  void step(unsigned char b);
  void control(char final);
  // The last character with a width in plain text that ended just now.
  void noteGlyph(std::string_view run);

  State state_ = State::Ground;
  bool oscString_ = false;  // a string that BEL may also end
  std::string params_;      // of the control sequence being read, up to a bound
  bool paramsCut_ = false;  // it had more than the bound
  // The scroll region last set (0: the screen's edge); unknown counts as set.
  int regionTop_ = 0;
  int regionBottom_ = 0;
  bool regionUnknown_ = false;
  bool marginsOn_ = false;  // left and right margins may be in force
  bool autowrap_ = true;
  unsigned char last_ = 0;  // the byte before, to see a C1 control written in UTF-8
  size_t at_ = 0;           // index of the byte being read
  std::string glyph_;       // the last character printed, for a repeat
  std::vector<Repeat> repeats_;
};

}  // namespace tovi::terminal
