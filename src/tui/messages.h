// The messages the framework itself delivers to a model: keys, mouse events and the
// window size. A model tells them apart with std::any_cast on the Msg it receives.
#pragma once

#include <string>

namespace tovi::tui {

enum class KeyType {
  Runes,  // typed characters (also a paste)
  Space,
  Enter,
  Tab,
  Backspace,
  Esc,
  Insert,
  Delete,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PgUp,
  PgDown,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  F13,
  F14,
  F15,
  F16,
  F17,
  F18,
  F19,
  F20,
  CtrlAt,  // NUL, also ctrl+space
  CtrlA,
  CtrlB,
  CtrlC,
  CtrlD,
  CtrlE,
  CtrlF,
  CtrlG,
  CtrlH,
  CtrlJ,
  CtrlK,
  CtrlL,
  CtrlN,
  CtrlO,
  CtrlP,
  CtrlQ,
  CtrlR,
  CtrlS,
  CtrlT,
  CtrlU,
  CtrlV,
  CtrlW,
  CtrlX,
  CtrlY,
  CtrlZ,
  CtrlBackslash,
  CtrlCloseBracket,
  CtrlCaret,
  CtrlUnderscore,
};

// One key press. Navigation and function keys may carry ctrl/shift modifiers reported by
// the terminal ("ctrl+up", "shift+tab"); any key may carry alt ("alt+b", "alt+left").
struct KeyMsg {
  KeyType type = KeyType::Runes;
  std::u32string runes;  // the typed characters for Runes and Space
  bool alt = false;
  bool ctrl = false;   // only for keys that have no ctrl+ type of their own
  bool shift = false;  // likewise
  bool paste = false;  // the whole of one bracketed paste, delivered as Runes

  // The canonical name: "enter", "ctrl+c", "alt+left", "f5", " " for the space bar, the
  // typed text for characters. A paste is named "[<text>]" so that pasted text can never
  // be mistaken for a key binding such as "y" or "enter".
  std::string name() const;
  // The typed characters as UTF-8.
  std::string text() const;
};

enum class MouseAction { Press, Release, Motion };

enum class MouseButton {
  None,
  Left,
  Middle,
  Right,
  WheelUp,
  WheelDown,
  WheelLeft,
  WheelRight,
  Backward,
  Forward,
  Button10,
  Button11,
};

// A mouse event in 0-based cell coordinates.
struct MouseMsg {
  int x = 0;
  int y = 0;
  bool shift = false;
  bool alt = false;
  bool ctrl = false;
  MouseAction action = MouseAction::Press;
  MouseButton button = MouseButton::None;

  bool isWheel() const {
    return button == MouseButton::WheelUp || button == MouseButton::WheelDown ||
           button == MouseButton::WheelLeft || button == MouseButton::WheelRight;
  }
  // For logs and tests: "ctrl+left press", "wheel up", "motion".
  std::string name() const;
};

// What the terminal sent back in answer to a query (cursor position, device attributes,
// colours, mode reports), byte for byte. It is never typing: a model hands it to the
// program that asked, when a program has the terminal, and otherwise drops it.
struct TerminalReplyMsg {
  std::string bytes;
};

// The terminal's size in cells; sent once at start and after every change.
struct WindowSizeMsg {
  int width = 0;
  int height = 0;
};

}  // namespace tovi::tui
