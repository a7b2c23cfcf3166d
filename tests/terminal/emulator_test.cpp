#include "terminal/emulator.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"

namespace tovi::terminal {
namespace {

const std::string kOn = "\x1b[7m";
const std::string kOff = "\x1b[27m";

std::vector<std::string> rowsOf(const std::string& s) {
  std::vector<std::string> rows;
  size_t start = 0;
  for (;;) {
    size_t nl = s.find('\n', start);
    rows.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return rows;
    start = nl + 1;
  }
}

TEST(TerminalEmulatorTest, HelloShowsTheWordAndTheCursorOnTheNextRow) {
  TerminalEmulator em = NewTerminalEmulator(80, 24);
  ASSERT_FALSE(em.Write("hello\r\n"));
  EXPECT_EQ(em.GetVisibleContent(), "hello");
  EXPECT_EQ(em.RenderWithCursor(),
            "hello" + std::string(75, ' ') + "\n" + kOn + " " + kOff + std::string(79, ' '));
}

TEST(TerminalEmulatorTest, HiddenCursorIsNotMarkedUntilShownAgain) {
  TerminalEmulator em(20, 5);
  ASSERT_FALSE(em.Write("\x1b[?25lprompt$ "));
  EXPECT_FALSE(em.cursorVisible());
  EXPECT_EQ(em.RenderWithCursor().find(kOn), std::string::npos);
  ASSERT_FALSE(em.Write("\x1b[?25h"));
  EXPECT_EQ(em.RenderWithCursor(), "prompt$ " + kOn + " " + kOff + std::string(11, ' '));
}

TEST(TerminalEmulatorTest, ResetEmptiesTheScreenButKeepsTheLastSize) {
  TerminalEmulator em(80, 24);
  em.Resize(100, 30);
  ASSERT_FALSE(em.Write("\x1b[?25lsome output\r\nmore"));
  em.Reset();
  EXPECT_EQ(em.Size(), std::make_pair(100, 30));
  EXPECT_EQ(em.GetVisibleContent(), "");
  EXPECT_TRUE(em.cursorVisible());
  EXPECT_EQ(em.cursor(), std::make_pair(0, 0));
}

TEST(TerminalEmulatorTest, ResizeKeepsContentThatStillFits) {
  TerminalEmulator em(80, 24);
  ASSERT_FALSE(em.Write("first\r\nsecond line"));
  em.Resize(40, 10);
  EXPECT_EQ(em.Size(), std::make_pair(40, 10));
  EXPECT_EQ(em.GetVisibleContent(), "first\nsecond line");
  EXPECT_EQ(em.renderLine(1, 3), "sec");
  EXPECT_EQ(em.renderLine(10, 40), "");
}

TEST(TerminalEmulatorTest, RenderKeepsRowsUpToTheLastTextOrTheCursor) {
  struct Case {
    const char* name;
    std::string input;
    size_t rows;
  };
  const Case cases[] = {
      {"empty screen keeps all rows", "", 6},
      {"cursor below the text", "a\r\nb\r\n\r\n", 4},
      {"cursor above the text", "a\r\n\r\nc\x1b[H", 3},
      {"text on the last row", "\x1b[6;1Hz\x1b[H", 6},
      {"only blanks written", "   \r\n", 6},
  };
  for (const auto& c : cases) {
    TerminalEmulator em(10, 6);
    ASSERT_FALSE(em.Write(c.input));
    auto rows = rowsOf(em.RenderWithCursor());
    EXPECT_EQ(rows.size(), c.rows) << c.name;
    for (const auto& row : rows) EXPECT_EQ(text::displayWidth(row), 10) << c.name;
  }
}

TEST(TerminalEmulatorTest, WideCharactersAppearOnceAndUTF8MaySplitAcrossWrites) {
  TerminalEmulator em(10, 3);
  std::string wide = "日本";
  ASSERT_FALSE(em.Write(wide.substr(0, 2)));
  ASSERT_FALSE(em.Write(wide.substr(2)));
  EXPECT_EQ(em.GetVisibleContent(), "日本");
  EXPECT_EQ(em.cursor(), std::make_pair(4, 0));
  std::string row = rowsOf(em.RenderWithCursor())[0];
  EXPECT_EQ(row, "日本" + kOn + " " + kOff + std::string(5, ' '));
  EXPECT_EQ(text::displayWidth(row), 10);

  // The cursor on the right half of a wide character marks the character.
  ASSERT_FALSE(em.Write("\x1b[1;2H"));
  EXPECT_EQ(rowsOf(em.RenderWithCursor())[0], kOn + "日" + kOff + "本" + std::string(6, ' '));
}

TEST(TerminalEmulatorTest, SizesBelowOneCellAreRaised) {
  TerminalEmulator em(0, -3);
  EXPECT_EQ(em.Size(), std::make_pair(1, 1));
  em.Resize(0, 0);
  EXPECT_EQ(em.Size(), std::make_pair(1, 1));
  ASSERT_FALSE(em.Write("x"));
  EXPECT_EQ(em.GetVisibleContent(), "x");
}

}  // namespace
}  // namespace tovi::terminal
