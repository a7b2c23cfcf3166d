#include "ui/key_forwarding.h"

#include <gtest/gtest.h>

namespace tovi::ui {
namespace {

using tui::KeyMsg;
using tui::KeyType;

KeyMsg key(KeyType type) {
  KeyMsg k;
  k.type = type;
  return k;
}

KeyMsg runes(std::u32string r, bool paste = false, bool alt = false) {
  KeyMsg k;
  k.type = KeyType::Runes;
  k.runes = std::move(r);
  k.paste = paste;
  k.alt = alt;
  return k;
}

TEST(KeyBytes, TablePerTarget) {
  struct Case {
    KeyMsg key;
    std::string running, repl, fullScreen;
  } cases[] = {
      {key(KeyType::Up), "\x1b[A", "\x1b[A", "\x1b[A"},
      {key(KeyType::Left), "\x1b[D", "\x1b[D", "\x1b[D"},
      {key(KeyType::End), "\x1b[F", "\x1b[F", "\x1b[F"},
      {key(KeyType::PgUp), "", "\x1b[5~", "\x1b[5~"},
      {key(KeyType::PgDown), "", "\x1b[6~", "\x1b[6~"},
      {key(KeyType::Insert), "", "", "\x1b[2~"},
      {key(KeyType::Delete), "\x1b[3~", "\x1b[3~", "\x1b[3~"},
      {key(KeyType::Enter), "\r", "\r", "\r"},
      {key(KeyType::Tab), "\t", "\t", "\t"},
      {key(KeyType::Esc), "\x1b", "\x1b", "\x1b"},
      {key(KeyType::Backspace), "\x7f", "\x7f", "\x7f"},
      {key(KeyType::CtrlC), "\x03", "\x03", "\x03"},
      {key(KeyType::CtrlD), "\x04", "\x04", "\x04"},
      {key(KeyType::CtrlL), "\x0c", "\x0c", "\x0c"},
      {key(KeyType::CtrlW), "\x17", "\x17", "\x17"},
      {key(KeyType::CtrlZ), "", "\x1a", "\x1a"},
      {key(KeyType::F1), "", "", "\x1bOP"},
      {key(KeyType::F4), "", "", "\x1bOS"},
      {key(KeyType::F5), "", "", "\x1b[15~"},
      {key(KeyType::F11), "", "", "\x1b[23~"},
      {key(KeyType::F12), "", "", "\x1b[24~"},
      {key(KeyType::CtrlA), "", "", ""},
      {key(KeyType::Space), " ", " ", " "},
      {runes(U"q"), "q", "q", "q"},
      {runes(U"é中"), "é中", "é中", "é中"},
      // Alt is Esc first, as a terminal sends it (an Esc typed just before a key arrives
      // folded into that key).
      {runes(U"x", false, true), "\x1bx", "\x1bx", "\x1bx"},
      {runes(U":", false, true), "\x1b:", "\x1b:", "\x1b:"},
      {runes(U"up"), "up", "up", "up"},
      {runes(U"line1\nline2", true), "line1\nline2", "line1\nline2", "line1\nline2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key.name());
    EXPECT_EQ(keyBytes(c.key, ForwardTarget::RunningCommand), c.running);
    EXPECT_EQ(keyBytes(c.key, ForwardTarget::REPL), c.repl);
    EXPECT_EQ(keyBytes(c.key, ForwardTarget::FullScreen), c.fullScreen);
  }
}

TEST(KeyBytes, AltSpecialKeysKeepTheirEsc) {
  KeyMsg k = key(KeyType::CtrlC);
  k.alt = true;
  EXPECT_EQ(keyBytes(k, ForwardTarget::FullScreen), "\x1b\x03");
  KeyMsg pgup = key(KeyType::PgUp);
  pgup.alt = true;
  EXPECT_EQ(keyBytes(pgup, ForwardTarget::RunningCommand), "")
      << "still not forwarded while running";
}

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
