/*
 * Checks Style's output of 256-colour SGR sequences closed by a reset, and its wrapping,
 * alignment, padding and rounded borders. It also checks that wrapText and the join helpers keep
 * escape sequences and wide characters whole. Layout checks go through plain(), which strips
 * escapes and splits rows, so only the visible columns are compared.
 */
#include "tui/style.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace tovi::tui {
namespace {

std::vector<std::string> plain(const std::string& s) {
  return text::splitLines(text::stripANSI(s));
}

TEST(Style, ColoursAndAttributes) {
  EXPECT_EQ(Style().foreground("241").background("234").render("x"),
            "\x1b[38;5;241;48;5;234mx\x1b[0m");
  EXPECT_EQ(Style().bold().faint().italic().render("x"), "\x1b[1;2;3mx\x1b[0m");
  // A colour that does not parse, or one past 255, adds no sequence at all, so the text comes back
  // bare.
  EXPECT_EQ(Style().foreground("not a colour").render("x"), "x");
  EXPECT_EQ(Style().foreground("256").render("x"), "x");
  EXPECT_EQ(Style().render("plain"), "plain");
  // Inner resets do not end the outer style early.
  EXPECT_EQ(Style().foreground("1").render("a\x1b[0mb"),
            "\x1b[38;5;1ma\x1b[0m\x1b[38;5;1mb\x1b[0m");
}

TEST(Style, WidthWrapsAtWordsAndPads) {
  // Twelve columns less one column of padding on each side leave ten for text. "one two three"
  // would need thirteen, so "three" starts the second row, and each row is padded out to twelve.
  auto s = Style().width(12).padding(0, 1);
  EXPECT_EQ(plain(s.render("one two three four")),
            (std::vector<std::string>{" one two    ", " three four "}));
  EXPECT_EQ(plain(Style().width(4).render("abcdefghij")),
            (std::vector<std::string>{"abcd", "efgh", "ij  "}));
  EXPECT_EQ(plain(Style().width(8).align(kRight).render("ab")),
            std::vector<std::string>{"      ab"});
  EXPECT_EQ(plain(Style().width(8).align(kCenter).render("ab")),
            std::vector<std::string>{"   ab   "});
}

TEST(Style, PaddingAndRoundedBorder) {
  // Two columns of padding on each side of "there", the widest line, give an inner width of 9, and
  // one padding row goes above and below. The border adds one cell on every side.
  auto s = Style().padding(1, 2).roundedBorder().borderForeground("62");
  auto rows = plain(s.render("hi\nthere"));
  EXPECT_EQ(rows, (std::vector<std::string>{"╭─────────╮", "│         │", "│  hi     │",
                                            "│  there  │", "│         │", "╰─────────╯"}));
  EXPECT_NE(s.render("hi").find("\x1b[38;5;62m╭"), std::string::npos);
}

TEST(Style, WrapTextKeepsEscapesAndWideCharacters) {
  // At five columns "日本" takes four, "語" would make six and so moves down whole, and "text" gets a
  // row of its own.
  auto parts = wrapText("\x1b[1m日本語 text\x1b[0m", 5);
  std::vector<std::string> stripped;
  for (auto& p : parts) {
    EXPECT_LE(text::displayWidth(p), 5);
    stripped.push_back(text::stripANSI(p));
  }
  EXPECT_EQ(stripped, (std::vector<std::string>{"日本", "語", "text"}));
  EXPECT_EQ(parts.front().rfind("\x1b[1m", 0), 0u);
  EXPECT_NE(parts.back().find("\x1b[0m"), std::string::npos);
}

TEST(Style, Joining) {
  EXPECT_EQ(joinVertical(kLeft, {"abc", "d"}), "abc\nd  ");
  EXPECT_EQ(joinVertical(kRight, {"abc", "d"}), "abc\n  d");
  EXPECT_EQ(joinHorizontal(kTop, {"a\nb\nc", "XY"}), "aXY\nb  \nc  ");
  EXPECT_EQ(joinHorizontal(kCenter, {"a\nb\nc", "XY"}), "a  \nbXY\nc  ");
  EXPECT_EQ(joinHorizontal(kBottom, {"日\nb", "\x1b[1mX\x1b[0m"}), "日 \nb \x1b[1mX\x1b[0m");
}

}  // namespace
}  // namespace tovi::tui
