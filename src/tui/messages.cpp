/*
 * Builds the readable names of key and mouse messages. baseName maps each non-character key type
 * to a fixed lowercase label. KeyMsg::name adds modifier prefixes in alt, ctrl, shift order, then
 * either that label or the UTF-8 text of the runes, in brackets for a paste. MouseMsg::name adds
 * modifier prefixes in ctrl, alt, shift order, then a button word and an action word; a wheel
 * button ends the name without an action.
 */
#include "tui/messages.h"

#include "base/text.h"

namespace tovi::tui {

namespace {

// Runes maps to the empty string because name() uses the typed text for it instead. Space maps to
// a single space, so the space bar is named " ". The return after the switch is reached only for a
// value that matches no enumerator.
const char* baseName(KeyType t) {
  switch (t) {
    case KeyType::Runes:
      return "";
    case KeyType::Space:
      return " ";
    case KeyType::Enter:
      return "enter";
    case KeyType::Tab:
      return "tab";
    case KeyType::Backspace:
      return "backspace";
    case KeyType::Esc:
      return "esc";
    case KeyType::Insert:
      return "insert";
    case KeyType::Delete:
      return "delete";
    case KeyType::Up:
      return "up";
    case KeyType::Down:
      return "down";
    case KeyType::Left:
      return "left";
    case KeyType::Right:
      return "right";
    case KeyType::Home:
      return "home";
    case KeyType::End:
      return "end";
    case KeyType::PgUp:
      return "pgup";
    case KeyType::PgDown:
      return "pgdown";
    case KeyType::F1:
      return "f1";
    case KeyType::F2:
      return "f2";
    case KeyType::F3:
      return "f3";
    case KeyType::F4:
      return "f4";
    case KeyType::F5:
      return "f5";
    case KeyType::F6:
      return "f6";
    case KeyType::F7:
      return "f7";
    case KeyType::F8:
      return "f8";
    case KeyType::F9:
      return "f9";
    case KeyType::F10:
      return "f10";
    case KeyType::F11:
      return "f11";
    case KeyType::F12:
      return "f12";
    case KeyType::F13:
      return "f13";
    case KeyType::F14:
      return "f14";
    case KeyType::F15:
      return "f15";
    case KeyType::F16:
      return "f16";
    case KeyType::F17:
      return "f17";
    case KeyType::F18:
      return "f18";
    case KeyType::F19:
      return "f19";
    case KeyType::F20:
      return "f20";
    case KeyType::CtrlAt:
      return "ctrl+@";
    case KeyType::CtrlA:
      return "ctrl+a";
    case KeyType::CtrlB:
      return "ctrl+b";
    case KeyType::CtrlC:
      return "ctrl+c";
    case KeyType::CtrlD:
      return "ctrl+d";
    case KeyType::CtrlE:
      return "ctrl+e";
    case KeyType::CtrlF:
      return "ctrl+f";
    case KeyType::CtrlG:
      return "ctrl+g";
    case KeyType::CtrlH:
      return "ctrl+h";
    case KeyType::CtrlJ:
      return "ctrl+j";
    case KeyType::CtrlK:
      return "ctrl+k";
    case KeyType::CtrlL:
      return "ctrl+l";
    case KeyType::CtrlN:
      return "ctrl+n";
    case KeyType::CtrlO:
      return "ctrl+o";
    case KeyType::CtrlP:
      return "ctrl+p";
    case KeyType::CtrlQ:
      return "ctrl+q";
    case KeyType::CtrlR:
      return "ctrl+r";
    case KeyType::CtrlS:
      return "ctrl+s";
    case KeyType::CtrlT:
      return "ctrl+t";
    case KeyType::CtrlU:
      return "ctrl+u";
    case KeyType::CtrlV:
      return "ctrl+v";
    case KeyType::CtrlW:
      return "ctrl+w";
    case KeyType::CtrlX:
      return "ctrl+x";
    case KeyType::CtrlY:
      return "ctrl+y";
    case KeyType::CtrlZ:
      return "ctrl+z";
    case KeyType::CtrlBackslash:
      return "ctrl+\\";
    case KeyType::CtrlCloseBracket:
      return "ctrl+]";
    case KeyType::CtrlCaret:
      return "ctrl+^";
    case KeyType::CtrlUnderscore:
      return "ctrl+_";
  }
  return "";
}

}  // namespace

// Each rune is encoded with text::appendRune in order, so an empty runes string gives an empty
// result.
std::string KeyMsg::text() const {
  std::string out;
  for (char32_t r : runes) text::appendRune(out, r);
  return out;
}

// Prefixes come first, whatever the key: alt set on Left gives "alt+left", and ctrl set on Up
// gives "ctrl+up".
std::string KeyMsg::name() const {
  std::string out;
  if (alt) out += "alt+";
  if (ctrl) out += "ctrl+";
  if (shift) out += "shift+";
  if (type == KeyType::Runes) {
    // Runes "ab" delivered as a paste give "[ab]" rather than "ab", so no binding that is written
    // as plain text can match pasted input.
    if (paste) return out + "[" + text() + "]";
    return out + text();
  }
  return out + baseName(type);
}

// The prefix order here (ctrl, alt, shift) differs from KeyMsg::name, so the same modifiers are
// spelled differently for keys and mouse events.
std::string MouseMsg::name() const {
  std::string out;
  if (ctrl) out += "ctrl+";
  if (alt) out += "alt+";
  if (shift) out += "shift+";
  // Wheel buttons return at once: ctrl with WheelUp gives "ctrl+wheel up". Other buttons add a
  // word with a trailing space before the action, and None adds nothing, so a motion with no
  // button is just "motion".
  switch (button) {
    case MouseButton::WheelUp:
      return out + "wheel up";
    case MouseButton::WheelDown:
      return out + "wheel down";
    case MouseButton::WheelLeft:
      return out + "wheel left";
    case MouseButton::WheelRight:
      return out + "wheel right";
    case MouseButton::Left:
      out += "left ";
      break;
    case MouseButton::Middle:
      out += "middle ";
      break;
    case MouseButton::Right:
      out += "right ";
      break;
    case MouseButton::Backward:
      out += "backward ";
      break;
    case MouseButton::Forward:
      out += "forward ";
      break;
    case MouseButton::Button10:
      out += "button10 ";
      break;
    case MouseButton::Button11:
      out += "button11 ";
      break;
    case MouseButton::None:
      break;
  }
  switch (action) {
    case MouseAction::Press:
      return out + "press";
    case MouseAction::Release:
      return out + "release";
    case MouseAction::Motion:
      return out + "motion";
  }
  // Reached only for an action value that matches no enumerator; the name then ends after the
  // button word.
  return out;
}

}  // namespace tovi::tui
