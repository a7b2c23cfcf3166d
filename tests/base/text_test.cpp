/*
 * Tests text helpers for terminal output. These cover display width that skips escape sequences
 * and counts wide and combining characters, ANSI stripping, and truncation to a width. They also
 * cover UTF-8 checking, repair and cutting at character boundaries.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace tovi::text {
namespace {

TEST(Text, DisplayWidthIgnoresEscapesAndCountsWideCharacters) {
  struct Case {
    std::string in;
    int width;
  } cases[] = {
      {"hello", 5},
      {"\x1b[38;5;120mgreen\x1b[0m", 5},
      {"世界", 4},
      {"e\u0301", 1},  // combining accent costs nothing
      {"\x1b]777;preexec\x07x", 1},
      {"ab\ncdef", 4},  // widest line
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(displayWidth(c.in), c.width) << c.in;
}

TEST(Text, StripANSIRemovesControlAndOscSequencesOnly) {
  EXPECT_EQ(stripANSI("\x1b[1;31mred\x1b[0m \x1b[?25lhidden"), "red hidden");
  EXPECT_EQ(stripANSI("a\x1b]0;title\x07"
                      "b\x1b]777;x\x1b\\c"),
            "abc");
  // A control sequence with a '>' parameter and an unterminated OSC sequence are both returned
  // unchanged.
  EXPECT_EQ(stripANSI("keep \x1b[>c and \x1b]unterminated"), "keep \x1b[>c and \x1b]unterminated");
}

TEST(Text, TruncateNeverSplitsEscapesOrWideCharacters) {
  EXPECT_EQ(truncateToWidth("\x1b[31mabcdef\x1b[0m", 3), "\x1b[31mabc\x1b[0m");
  // Each of these characters takes two columns, so width 3 fits only the first; the second would
  // need 4.
  EXPECT_EQ(truncateToWidth("世界x", 3), "世");
  EXPECT_EQ(truncateToWidth("short", 10), "short");
}

TEST(Text, Utf8Helpers) {
  EXPECT_EQ(sanitizeUTF8("ok\xff\xfe!"), "ok\xEF\xBF\xBD\xEF\xBF\xBD!");
  EXPECT_TRUE(isValidUTF8("日本"));
  EXPECT_FALSE(isValidUTF8("\xc3"));
  std::string s = "a日";  // 1 + 3 bytes
  // Cutting at 2 would split the 3-byte character, so the cut moves back to 1.
  EXPECT_EQ(utf8SafeCut(s, 2), 1u);
  EXPECT_EQ(utf8SafeCut(s, 4), 4u);
  // A trailing newline yields a final empty line.
  EXPECT_EQ(splitLines("a\nb\n"), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(trimSpace("  x y\t\n"), "x y");
}

}  // namespace
}  // namespace tovi::text
