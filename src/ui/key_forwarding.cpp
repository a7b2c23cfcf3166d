#include "ui/key_forwarding.h"

#include <array>
#include <vector>

#include "base/text.h"

namespace tovi::ui {

namespace {

struct Binding {
  std::string_view name;
  std::string_view bytes;
  bool running, repl, fullScreen;
};

constexpr std::array<Binding, 32> kBindings{{
    {"up", "\x1b[A", true, true, true},        {"down", "\x1b[B", true, true, true},
    {"right", "\x1b[C", true, true, true},     {"left", "\x1b[D", true, true, true},
    {"home", "\x1b[H", true, true, true},      {"end", "\x1b[F", true, true, true},
    {"pgup", "\x1b[5~", false, true, true},    {"pgdown", "\x1b[6~", false, true, true},
    {"insert", "\x1b[2~", false, false, true}, {"delete", "\x1b[3~", true, true, true},
    {"enter", "\r", true, true, true},         {"tab", "\t", true, true, true},
    {"esc", "\x1b", true, true, true},         {"backspace", "\x7f", true, true, true},
    {"ctrl+c", "\x03", true, true, true},      {"ctrl+d", "\x04", true, true, true},
    {"ctrl+l", "\x0c", true, true, true},      {"ctrl+u", "\x15", true, true, true},
    {"ctrl+w", "\x17", true, true, true},      {"ctrl+z", "\x1a", false, true, true},
    {"f1", "\x1bOP", false, false, true},      {"f2", "\x1bOQ", false, false, true},
    {"f3", "\x1bOR", false, false, true},      {"f4", "\x1bOS", false, false, true},
    {"f5", "\x1b[15~", false, false, true},    {"f6", "\x1b[17~", false, false, true},
    {"f7", "\x1b[18~", false, false, true},    {"f8", "\x1b[19~", false, false, true},
    {"f9", "\x1b[20~", false, false, true},    {"f10", "\x1b[21~", false, false, true},
    {"f11", "\x1b[23~", false, false, true},   {"f12", "\x1b[24~", false, false, true},
}};

bool enabledFor(const Binding& b, ForwardTarget t) {
  switch (t) {
    case ForwardTarget::RunningCommand:
      return b.running;
    case ForwardTarget::REPL:
      return b.repl;
    case ForwardTarget::FullScreen:
      return b.fullScreen;
  }
  return false;
}

// A name is one character when it holds exactly one code point.
bool isSingleCharacter(std::string_view name) {
  if (name.empty()) return false;
  size_t i = 0;
  text::decodeRune(name, i);
  return i == name.size();
}

}  // namespace

std::string keyBytes(const tui::KeyMsg& key, ForwardTarget target) {
  // Alt is ESC followed by the key, as a terminal sends it. The key reader also folds an
  // Esc pressed just before another key into that key's Alt flag, so dropping the flag
  // would lose the Esc (an editor would stay in insert mode).
  if (key.alt && !key.paste) {
    tui::KeyMsg plain = key;
    plain.alt = false;
    std::string bytes = keyBytes(plain, target);
    return bytes.empty() ? bytes : "\x1b" + bytes;
  }
  // Typed characters are never looked up by name: typing the letters of "up" in one
  // burst must not turn into an arrow key.
  if (key.type != tui::KeyType::Runes) {
    const std::string name = key.name();
    for (const auto& b : kBindings) {
      if (b.name == name && enabledFor(b, target)) return std::string(b.bytes);
    }
  }
  std::string typed = key.text();
  if (!typed.empty()) return typed;
  std::string name = key.name();
  return isSingleCharacter(name) ? name : std::string();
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
