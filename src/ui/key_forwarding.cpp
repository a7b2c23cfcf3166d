#include "ui/key_forwarding.h"

#include <vector>

namespace tovi::ui {

namespace {

using tui::KeyType;

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

// The xterm modifier parameter: 1 + (shift 1 | alt 2 | ctrl 4); 1 means none.
int modifierParam(const tui::KeyMsg& key) {
  return 1 + (key.shift ? 1 : 0) + (key.alt ? 2 : 0) + (key.ctrl ? 4 : 0);
}

// Keys sent as CSI <letter> (or SS3 <letter> for F1-F4) when unmodified and as
// CSI 1 ; <modifier> <letter> when modified.
bool letterKey(KeyType t, char& letter, bool& ss3) {
  ss3 = false;
  switch (t) {
    case KeyType::Up:
      letter = 'A';
      return true;
    case KeyType::Down:
      letter = 'B';
      return true;
    case KeyType::Right:
      letter = 'C';
      return true;
    case KeyType::Left:
      letter = 'D';
      return true;
    case KeyType::Home:
      letter = 'H';
      return true;
    case KeyType::End:
      letter = 'F';
      return true;
    case KeyType::F1:
    case KeyType::F2:
    case KeyType::F3:
    case KeyType::F4:
      letter = static_cast<char>('P' + (static_cast<int>(t) - static_cast<int>(KeyType::F1)));
      ss3 = true;
      return true;
    default:
      return false;
  }
}

// Keys sent as CSI <code> ~, with the modifier as a second parameter.
int tildeCode(KeyType t) {
  switch (t) {
    case KeyType::Insert:
      return 2;
    case KeyType::Delete:
      return 3;
    case KeyType::PgUp:
      return 5;
    case KeyType::PgDown:
      return 6;
    case KeyType::F5:
      return 15;
    case KeyType::F6:
      return 17;
    case KeyType::F7:
      return 18;
    case KeyType::F8:
      return 19;
    case KeyType::F9:
      return 20;
    case KeyType::F10:
      return 21;
    case KeyType::F11:
      return 23;
    case KeyType::F12:
      return 24;
    case KeyType::F13:
      return 25;
    case KeyType::F14:
      return 26;
    case KeyType::F15:
      return 28;
    case KeyType::F16:
      return 29;
    case KeyType::F17:
      return 31;
    case KeyType::F18:
      return 32;
    case KeyType::F19:
      return 33;
    case KeyType::F20:
      return 34;
    default:
      return 0;
  }
}

// The control byte of a Ctrl key type, or -1.
int controlByte(KeyType t) {
  if (t == KeyType::CtrlAt) return 0;
  if (t >= KeyType::CtrlA && t <= KeyType::CtrlH) {
    return 1 + static_cast<int>(t) - static_cast<int>(KeyType::CtrlA);
  }
  // Ctrl+I and Ctrl+M are Tab and Enter; the types skip them.
  if (t >= KeyType::CtrlJ && t <= KeyType::CtrlL) {
    return 10 + static_cast<int>(t) - static_cast<int>(KeyType::CtrlJ);
  }
  if (t >= KeyType::CtrlN && t <= KeyType::CtrlZ) {
    return 14 + static_cast<int>(t) - static_cast<int>(KeyType::CtrlN);
  }
  switch (t) {
    case KeyType::CtrlBackslash:
      return 28;
    case KeyType::CtrlCloseBracket:
      return 29;
    case KeyType::CtrlCaret:
      return 30;
    case KeyType::CtrlUnderscore:
      return 31;
    default:
      return -1;
  }
}

// A terminal sends a pasted line break as CR, as if Enter had been pressed; the key
// reader made it a line feed.
std::string pasteBytes(const tui::KeyMsg& key, bool bracketed) {
  std::string text = key.text();
  for (char& c : text) {
    if (c == '\n') c = '\r';
  }
  if (!bracketed) return text;
  // An end marker inside the text would end the paste early and let the rest run as
  // typed keys.
  for (size_t pos; (pos = text.find(kPasteEnd)) != std::string::npos;) {
    text.erase(pos, kPasteEnd.size());
  }
  return std::string(kPasteStart) + text + std::string(kPasteEnd);
}

// The key without Alt; alt is handled by the caller.
std::string plainBytes(const tui::KeyMsg& key) {
  switch (key.type) {
    case KeyType::Runes:
    case KeyType::Space:
      return key.text().empty() && key.type == KeyType::Space ? " " : key.text();
    case KeyType::Enter:
      return "\r";
    case KeyType::Tab:
      return key.shift ? "\x1b[Z" : "\t";
    case KeyType::Backspace:
      return "\x7f";
    case KeyType::Esc:
      return "\x1b";
    default:
      break;
  }
  if (int c = controlByte(key.type); c >= 0) return std::string(1, static_cast<char>(c));
  return {};
}

}  // namespace

std::string keyBytes(const tui::KeyMsg& key, bool bracketedPaste) {
  if (key.paste) return pasteBytes(key, bracketedPaste);
  // Navigation and function keys carry their modifiers in the sequence, as xterm sends
  // them (ESC [ 1 ; 5 A for Ctrl+Up). Alt alone stays an Esc in front: the key reader
  // also folds an Esc typed just before a key into that key's Alt flag, and an editor
  // must still see that Esc.
  bool modified = key.ctrl || key.shift;
  int mod = modified ? modifierParam(key) : 1;
  std::string prefix = key.alt && !modified ? "\x1b" : "";
  char letter = 0;
  bool ss3 = false;
  if (letterKey(key.type, letter, ss3)) {
    if (mod > 1) return "\x1b[1;" + std::to_string(mod) + letter;
    return prefix + (ss3 ? "\x1bO" : "\x1b[") + letter;
  }
  if (int code = tildeCode(key.type); code > 0) {
    std::string params = std::to_string(code);
    if (mod > 1) params += ";" + std::to_string(mod);
    return prefix + "\x1b[" + params + "~";
  }
  std::string bytes = plainBytes(key);
  if (bytes.empty()) return bytes;
  return (key.alt ? "\x1b" : "") + bytes;
}

bool isOSCResponse(std::string_view name) {
  auto has = [&](std::string_view s) { return name.find(s) != std::string_view::npos; };
  if (has("rgb:") || has(";rgb")) return true;
  if (has("/") && name.size() > 4) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
      size_t slash = name.find('/', start);
      parts.push_back(name.substr(start, slash == std::string_view::npos ? slash : slash - start));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    if (parts.size() >= 2) {
      bool mostlyHex = true;
      for (std::string_view part : parts) {
        size_t lead = part.find_first_not_of("0123456789abcdefABCDEF;:]");
        size_t left = lead == std::string_view::npos ? 0 : part.size() - lead;
        if (left > part.size() / 2) mostlyHex = false;
      }
      if (mostlyHex) return true;
    }
  }
  return name.starts_with("]") && (has(";") || has(":"));
}

}  // namespace tovi::ui
