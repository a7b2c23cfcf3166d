/*
 * Tests keyBytes, which turns a key message into the bytes a program on a terminal receives, and
 * isOSCResponse, which tells a piece of the terminal's colour answer from typed text. The expected
 * bytes are the ones an xterm sends. keyBytes' second argument only affects pastes, which it wraps
 * in bracketed-paste markers.
 */
#include "ui/key_forwarding.h"

#include <gtest/gtest.h>

namespace tovi::ui {
namespace {

using tui::KeyMsg;
using tui::KeyType;

// A key with no modifiers and no text.
KeyMsg key(KeyType type) {
  KeyMsg k;
  k.type = type;
  return k;
}

// A Runes key carries typed or pasted text; paste and alt are off unless given.
KeyMsg runes(std::u32string r, bool paste = false, bool alt = false) {
  KeyMsg k;
  k.type = KeyType::Runes;
  k.runes = std::move(r);
  k.paste = paste;
  k.alt = alt;
  return k;
}

// Modifiers are positional as shift, alt, ctrl, so mod(Up, false, false, true) is Ctrl+Up.
KeyMsg mod(KeyType type, bool shift, bool alt, bool ctrl) {
  KeyMsg k = key(type);
  k.shift = shift;
  k.alt = alt;
  k.ctrl = ctrl;
  return k;
}

// Every key sends what an xterm sends for it (default modes: normal cursor keys, Alt as
// an Esc prefix); whichever way the program is shown makes no difference here.
TEST(KeyBytes, XtermBytesForEveryKey) {
  // Worked modifier numbers: Ctrl+Up is 1 + 4 = 5, giving ESC [1;5A; Shift+Ctrl+Right is 1 + 1 + 4
  // = 6; Alt+Ctrl+Down is 1 + 2 + 4 = 7. Shift+F1 changes from the ESC O form to ESC [1;2P.
  struct Case {
    KeyMsg key;
    std::string bytes;
  } cases[] = {
      {key(KeyType::Up), "\x1b[A"},
      {key(KeyType::Down), "\x1b[B"},
      {key(KeyType::Right), "\x1b[C"},
      {key(KeyType::Left), "\x1b[D"},
      {key(KeyType::Home), "\x1b[H"},
      {key(KeyType::End), "\x1b[F"},
      {key(KeyType::PgUp), "\x1b[5~"},
      {key(KeyType::PgDown), "\x1b[6~"},
      {key(KeyType::Insert), "\x1b[2~"},
      {key(KeyType::Delete), "\x1b[3~"},
      {key(KeyType::Enter), "\r"},
      {key(KeyType::Tab), "\t"},
      {mod(KeyType::Tab, true, false, false), "\x1b[Z"},
      {key(KeyType::Esc), "\x1b"},
      {key(KeyType::Backspace), "\x7f"},
      {key(KeyType::Space), " "},
      {key(KeyType::F1), "\x1bOP"},
      {key(KeyType::F2), "\x1bOQ"},
      {key(KeyType::F3), "\x1bOR"},
      {key(KeyType::F4), "\x1bOS"},
      {key(KeyType::F5), "\x1b[15~"},
      {key(KeyType::F6), "\x1b[17~"},
      {key(KeyType::F7), "\x1b[18~"},
      {key(KeyType::F8), "\x1b[19~"},
      {key(KeyType::F9), "\x1b[20~"},
      {key(KeyType::F10), "\x1b[21~"},
      {key(KeyType::F11), "\x1b[23~"},
      {key(KeyType::F12), "\x1b[24~"},
      {key(KeyType::F13), "\x1b[25~"},
      {key(KeyType::F20), "\x1b[34~"},
      // Every Ctrl+letter and Ctrl+symbol.
      {key(KeyType::CtrlAt), std::string(1, '\0')},
      {key(KeyType::CtrlA), "\x01"},
      {key(KeyType::CtrlB), "\x02"},
      {key(KeyType::CtrlC), "\x03"},
      {key(KeyType::CtrlD), "\x04"},
      {key(KeyType::CtrlE), "\x05"},
      {key(KeyType::CtrlF), "\x06"},
      {key(KeyType::CtrlG), "\x07"},
      {key(KeyType::CtrlH), "\x08"},
      {key(KeyType::CtrlJ), "\x0a"},
      {key(KeyType::CtrlK), "\x0b"},
      {key(KeyType::CtrlL), "\x0c"},
      {key(KeyType::CtrlN), "\x0e"},
      {key(KeyType::CtrlO), "\x0f"},
      {key(KeyType::CtrlP), "\x10"},
      {key(KeyType::CtrlQ), "\x11"},
      {key(KeyType::CtrlR), "\x12"},
      {key(KeyType::CtrlS), "\x13"},
      {key(KeyType::CtrlT), "\x14"},
      {key(KeyType::CtrlU), "\x15"},
      {key(KeyType::CtrlV), "\x16"},
      {key(KeyType::CtrlW), "\x17"},
      {key(KeyType::CtrlX), "\x18"},
      {key(KeyType::CtrlY), "\x19"},
      {key(KeyType::CtrlZ), "\x1a"},
      {key(KeyType::CtrlBackslash), "\x1c"},
      {key(KeyType::CtrlCloseBracket), "\x1d"},
      {key(KeyType::CtrlCaret), "\x1e"},
      {key(KeyType::CtrlUnderscore), "\x1f"},
      // Modifiers on navigation and function keys: 1 + shift 1 + alt 2 + ctrl 4.
      {mod(KeyType::Up, false, false, true), "\x1b[1;5A"},
      {mod(KeyType::Left, true, false, false), "\x1b[1;2D"},
      {mod(KeyType::Right, true, false, true), "\x1b[1;6C"},
      {mod(KeyType::Down, false, true, true), "\x1b[1;7B"},
      {mod(KeyType::Home, false, false, true), "\x1b[1;5H"},
      {mod(KeyType::End, true, false, false), "\x1b[1;2F"},
      {mod(KeyType::PgUp, false, false, true), "\x1b[5;5~"},
      {mod(KeyType::PgDown, true, false, false), "\x1b[6;2~"},
      {mod(KeyType::Delete, false, false, true), "\x1b[3;5~"},
      {mod(KeyType::F1, true, false, false), "\x1b[1;2P"},
      {mod(KeyType::F5, false, false, true), "\x1b[15;5~"},
      // Alt alone is an Esc in front (an Esc typed just before a key arrives folded
      // into that key, and must still reach the program).
      {mod(KeyType::Left, false, true, false), "\x1b\x1b[D"},
      {mod(KeyType::CtrlC, false, true, false), "\x1b\x03"},
      {mod(KeyType::PgUp, false, true, false), "\x1b\x1b[5~"},
      {mod(KeyType::Enter, false, true, false), "\x1b\r"},
      {mod(KeyType::Backspace, false, true, false), "\x1b\x7f"},
      {runes(U"x", false, true), "\x1bx"},
      {runes(U":", false, true), "\x1b:"},
      // Typed text.
      {runes(U"q"), "q"},
      {runes(U"é中"), "é中"},
      {runes(U"up"), "up"},
  };
  // Each key is checked with and without paste marking, which shows the flag changes nothing for
  // keys that are not pastes; SCOPED_TRACE names the key that fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key.name());
    EXPECT_EQ(keyBytes(c.key), c.bytes);
    EXPECT_EQ(keyBytes(c.key, true), c.bytes) << "only pastes are marked";
  }
}

// A terminal sends pasted line breaks as Enter (CR); marked only when the program asked.
TEST(KeyBytes, PastesAreMarkedOnlyWhenTheProgramAskedForIt) {
  // Each newline in the paste becomes a CR, so the two lines arrive as two Enters, whether or not
  // the paste is marked.
  KeyMsg paste = runes(U"if x:\n    y()\n", true);
  EXPECT_EQ(keyBytes(paste), "if x:\r    y()\r");
  EXPECT_EQ(keyBytes(paste, true), "\x1b[200~if x:\r    y()\r\x1b[201~");
  // The end marker inside the pasted text is removed before wrapping, so "a" and "rm" join into
  // "arm" and the program sees only one start marker and one end marker.
  KeyMsg sneaky = runes(U"a\x1b[201~rm -rf ~\n", true);
  EXPECT_EQ(keyBytes(sneaky, true), "\x1b[200~arm -rf ~\r\x1b[201~")
      << "an end marker inside the text cannot end the paste early";
  // Alt is ignored on a paste, so no Esc goes in front of it.
  KeyMsg altPaste = runes(U"x", true, true);
  EXPECT_EQ(keyBytes(altPaste), "x") << "a paste has no Alt";
}

// A text counts as a colour answer when it starts with ] and a number and ;, starts with a number
// and ;, or is slash-separated groups of hex digits. Words, paths, single letters and "a/b", which
// is too short to judge, count as typing.
TEST(IsOSCResponse, Cases) {
  struct Case {
    std::string name;
    bool response;
  } cases[] = {
      {"]11;rgb:1e1e/1e1e/1e1e", true},
      {"1e1e/1e1e/1e1e", true},
      {"ffff/ffff", true},
      {"docs/readme", false},
      {"a/b", false},  // too short to judge
      {"]11;x", true},
      {"]x", false},
      {"12;rgb", true},
      {"q", false},
      {"enter", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isOSCResponse(c.name), c.response) << c.name;
}

}  // namespace
}  // namespace tovi::ui
