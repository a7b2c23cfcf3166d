// A small styling facility for ANSI text blocks: 256-colour foreground and background,
// bold, faint, italic, reverse, padding, a fixed width with word wrapping, a rounded
// border and horizontal alignment. Styles are values; every setter returns a changed copy,
// so `Style().foreground("241").bold()` reads as a description.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovi::tui {

// Where shorter lines or blocks sit: along the width (left/center/right) or the height
// (top/center/bottom).
enum class Position { Start, Center, End };
inline constexpr Position kLeft = Position::Start;
inline constexpr Position kTop = Position::Start;
inline constexpr Position kCenter = Position::Center;
inline constexpr Position kRight = Position::End;
inline constexpr Position kBottom = Position::End;

class Style {
 public:
  // Colours are 256-colour palette indexes written as decimal texts ("241"); anything
  // else (including "") means no colour.
  Style foreground(std::string_view colour) const;
  Style background(std::string_view colour) const;
  Style bold(bool on = true) const;
  Style faint(bool on = true) const;
  Style italic(bool on = true) const;
  Style reverse(bool on = true) const;
  Style padding(int all) const { return padding(all, all, all, all); }
  Style padding(int vertical, int horizontal) const {
    return padding(vertical, horizontal, vertical, horizontal);
  }
  Style padding(int top, int right, int bottom, int left) const;
  Style paddingLeft(int n) const;
  Style paddingRight(int n) const;
  Style paddingTop(int n) const;
  Style paddingBottom(int n) const;
  // Width of the block including padding, excluding the border. Longer lines wrap at
  // word boundaries; shorter lines are filled with blanks. 0 = as wide as the text.
  Style width(int columns) const;
  Style align(Position p) const;
  Style roundedBorder(bool on = true) const;
  Style borderForeground(std::string_view colour) const;

  // The text with this style applied to every line.
  std::string render(std::string_view text) const;
  // The escape sequence that switches this style's attributes on ("" when there are none).
  std::string sgr() const;

 private:
  std::string renderPlainBlock(std::string_view text) const;
  std::string fg_, bg_, borderFg_;
  bool bold_ = false, faint_ = false, italic_ = false, reverse_ = false;
  int padTop_ = 0, padRight_ = 0, padBottom_ = 0, padLeft_ = 0;
  int width_ = 0;
  Position align_ = kLeft;
  bool border_ = false;
};

// Stacks blocks top to bottom; lines narrower than the widest are filled with blanks
// according to pos (kLeft, kCenter, kRight).
std::string joinVertical(Position pos, const std::vector<std::string>& blocks);
// Places blocks side by side; blocks shorter than the tallest are filled with blank lines
// according to pos (kTop, kCenter, kBottom); every block keeps its own width.
std::string joinHorizontal(Position pos, const std::vector<std::string>& blocks);

// Splits a line into pieces of at most width columns, breaking after blanks where
// possible and inside words only when a word alone is too wide. Escape sequences are
// kept and cost nothing; wide characters are never split.
std::vector<std::string> wrapText(std::string_view line, int width);

// Appends line with sgr switched on before it and reset after it; a reset inside the line
// (from text styled before) would end the style early, so sgr follows each one. An empty
// line or sgr appends the line alone.
void paintLine(std::string& out, std::string_view line, const std::string& sgr);

// Fills s with blanks on the right up to width columns (never cuts).
std::string padRight(std::string_view s, int width);

}  // namespace tovi::tui
