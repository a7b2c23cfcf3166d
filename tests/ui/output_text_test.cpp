// What of a command's output may be drawn inside the interface.
#include <gtest/gtest.h>

#include <random>

#include "base/text.h"
#include "ui/output_text.h"

namespace tovi::ui {
namespace {

using namespace std::string_literals;

// Each input goes through cleanOutput on its own. SGR colour sequences stay untouched. Screen,
// mode, title, charset and C1 controls vanish along with their parameters. An escape cut off at
// the end of the input is dropped.
TEST(CleanOutput, KeepsStylesAndDropsEveryOtherControl) {
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"colours stay", "\x1b[1;31mred\x1b[0m", "\x1b[1;31mred\x1b[0m"},
      {"clear and home", "\x1b[H\x1b[2J\x1b[3Jtop", "top"},
      {"erase in the middle", "A\x1b[2JB\n", "AB\n"},
      {"modes of the terminal", "\x1b[?1000l\x1b[?1006l\x1b[?25hx\x1b[?1049ly", "xy"},
      {"scroll region", "R\x1b[5;10rS", "RS"},
      {"title and hyperlink", "\x1b]0;title\a\x1b]8;;http://x\x1b\\link", "link"},
      {"charset and keypad",
       "\x1b(B\x1b=a\x1b"
       "c",
       "a"},
      {"vertical tab, form feed, bell", "a\vb\fc\ad", "abcd"},
      {"line breaks", "a\r\nb\n\u2028c\r\n", "a\nb\n\nc\n"},
      {"C1 controls as characters", "a\u009b2Jb", "a2Jb"},
      {"unterminated sequence at the end", "ok\x1b[12", "ok"},
      {"invalid bytes",
       "a\xff"
       "b",
       "a\uFFFDb"},
      {"tabs to 8-column stops", "a\tb\tc\n1234567\tx\n\tz",
       "a       b       c\n1234567 x\n        z"},
      {"tabs count wide characters and ignore styles", "\x1b[31m日\x1b[0m\tx",
       "\x1b[31m日\x1b[0m      x"},
      {"shift out and in, null, delete",
       "a\x0e"
       "b\x0f"
       "c\x00"
       "d\x7f"
       "e"s,
       "abcde"},
      {"C1 string starters", "a\u009d0;t\u009c\u0090q\u0085b", "a0;tqb"},
      {"unassigned code points and noncharacters", "a\u0378b\u2e9ac\uffffd\U000EFFFFe",
       "a\uFFFDb\uFFFDc\uFFFDd\uFFFDe"},
      {"bidi and invisible format characters", "a\u202eb\u2066c\u2069d\u200be\ufefff\u061cg",
       "abcdefg"},
      {"line and paragraph separators", "a\u2028b\u2029c", "a\nb\nc"},
      {"text users need stays",
       "日本 e\u0301 a\u00adb \ue000 ❤\ufe0f 👨\u200d👩 "
       "🏴\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F",
       "日本 e\u0301 a\u00adb \ue000 ❤\ufe0f 👨\u200d👩 "
       "🏴\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"},
  };
  // Tab stops fall every 8 columns counted on drawn cells: "1234567\tx" needs one space to reach
  // column 8, while "日" counts two cells and its colour sequences none, so six spaces follow it.
  for (const auto& c : cases) EXPECT_EQ(cleanOutput(c.in), c.out) << c.name;
}

// Whatever the bytes, what is left is valid UTF-8 whose only controls are line feeds and
// colour sequences, and every character is one a terminal draws as wide as it is counted.
TEST(CleanOutput, RandomBytesLeaveOnlyDrawableText) {
  // A fixed seed makes each round's 3000 bytes the same on every run, so a failure reported by
  // round number can be replayed.
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    std::string noise(3000, '\0');
    for (char& c : noise) c = static_cast<char>(random() & 0xff);
    std::string out = cleanOutput(noise);
    ASSERT_TRUE(text::isValidUTF8(out)) << round;
    for (size_t i = 0; i < out.size();) {
      if (out[i] == '\x1b') {
        // Only SGR sequences may remain, so each escape must end in 'm'; escapeLength spans the
        // whole sequence so the scan resumes after it.
        size_t len = text::escapeLength(out, i);
        ASSERT_EQ(out[i + len - 1], 'm') << round << ": " << out.substr(i, len);
        i += len;
        continue;
      }
      // decodeRune must move i past the character, as the loop has no other step; a line feed is
      // the one control allowed outside escapes.
      char32_t r = text::decodeRune(out, i);
      if (r == '\n') continue;
      ASSERT_EQ(text::runeShown(r), text::RuneShown::Kept)
          << round << ": U+" << std::hex << static_cast<uint32_t>(r);
    }
  }
}

// A line is left the way a terminal shows it once the program is done with it.
TEST(CleanOutput, LinesRedrawnInPlaceKeepTheirLastState) {
  // A carriage return goes to column 0 and later text overwrites only the cells it covers: in
  // "100%\r50", "50" replaces the first two cells, leaving "500%".
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"progress with carriage returns", "\rprogress 10%\rprogress 55%\rprogress 100%\ndone",
       "progress 100%\ndone"},
      {"a shorter redraw leaves the old tail", "100%\r50", "500%"},
      {"erase to the end of the line", "downloading 99%\r\x1b[Kdone\n", "done\n"},
      {"erase the whole line", "abcdef\x1b[2K\rxy", "xy"},
      {"erase to the start", "abcdef\x1b[3D\x1b[1K", "    ef"},
      {"backspaces", "ab\bc\b\b\bX", "Xc"},
      {"spinner", "working |\b/\b-\b\\\bok", "working ok"},
      {"cursor back, forward and to a column", "12345\x1b[3Dab\x1b[1Cz\x1b[1Gs", "s2ab5z"},
      {"styles survive overwriting", "\x1b[32m50%\x1b[0m\r\x1b[32m99%\x1b[0m",
       "\x1b[32m\x1b[0m\x1b[32m99%\x1b[0m"},
      {"writing past the end pads with blanks", "ab\x1b[3Cc", "ab   c"},
      {"combining marks stay with their character", "e\u0301x\bY", "e\u0301Y"},
      {"tabs after a carriage return", "abcdefghij\r\tX", "abcdefghXj"},
  };
  // Backspace stops at column 0: in "ab\bc\b\b\bX", c overwrites b, the three backspaces walk 2,
  // 1, 0 and stay there, and X replaces a, giving "Xc".
  for (const auto& c : cases) EXPECT_EQ(cleanOutput(c.in), c.out) << c.name;
}

TEST(ClipboardSequence, Base64InOSC52) {
  // The payload is Base64 with '=' padding, framed by OSC 52 and a bell; an empty string still
  // yields the full frame, and bytes such as 0xff are encoded as they are.
  EXPECT_EQ(clipboardSequence(""), "\x1b]52;c;\a");
  EXPECT_EQ(clipboardSequence("a"), "\x1b]52;c;YQ==\a");
  EXPECT_EQ(clipboardSequence("ab"), "\x1b]52;c;YWI=\a");
  EXPECT_EQ(clipboardSequence("hello"), "\x1b]52;c;aGVsbG8=\a");
  EXPECT_EQ(clipboardSequence("\xff\xfe\n"), "\x1b]52;c;//4K\a");
}

TEST(CleanLine, NoStylesNoBreaks) {
  // Every escape sequence goes, the line feed is removed outright, and the tab after the 12 cells
  // of "/tmp/dirname" pads to column 16.
  EXPECT_EQ(cleanLine("/tmp/\x1b[?1049l\x1b[31mdir\nname\t!"), "/tmp/dirname    !");
}

}  // namespace
}  // namespace tovi::ui
