// Text from outside the interface (a command's output, a file or directory name) made
// safe to draw inside it. Only the interface may move the cursor, switch screens or set
// terminal modes, so such text keeps its colours and text attributes and loses every
// other control sequence and control character.
#pragma once

#include <string>
#include <string_view>

namespace tovi::ui {

inline constexpr int kTabStop = 8;

// Colour and attribute sequences (ESC '[' ... 'm') stay; other escape sequences, other
// control characters (C0 and C1) and invisible format characters go; invalid bytes and
// unassigned code points become U+FFFD; tabs become blanks up to the next 8-column stop;
// line breaks become line feeds ("\r\n" and the Unicode line and paragraph separators
// alike). Within a line the text is what a terminal would show: a lone "\r" returns to
// the line's start and what follows overwrites it, a backspace steps back one character,
// and erase-in-line (ESC [ K) and the moves along the line (ESC [ n D, C, G) take effect,
// so a progress line redrawn in place keeps only its last state.
std::string cleanOutput(std::string_view text);

// As cleanOutput, for one line of the interface's own chrome: no styles and no line
// breaks either.
std::string cleanLine(std::string_view text);

// Text the user must judge exactly, such as a command waiting for approval: nothing in it
// is interpreted by the terminal and nothing is hidden. Line feeds stay line breaks and
// tabs become blanks; every other control character, escape, invisible format character,
// unassigned code point and invalid byte becomes a visible marker (␍, ␛, \x07, \u200b,
// \xff) wrapped in markerOn and markerOff.
std::string showControls(std::string_view text, std::string_view markerOn = {},
                         std::string_view markerOff = {});

// The terminal sequence (OSC 52) that puts text on the clipboard of the terminal the
// user sits at, also over ssh.
std::string clipboardSequence(std::string_view text);

}  // namespace tovi::ui
