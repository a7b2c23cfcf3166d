/*
 * Tests TerminalEmulator, the screen model that tracks what a program draws. Fixed cases check
 * rendering, the cursor mark, resizing, wide characters and the requests the program makes: query
 * answers, bracketed paste, bell and title. ReferenceScreen wraps libvterm's screen so that
 * hand-written and random byte sequences can be compared with it row by row and by cursor. Another
 * group writes the same stream whole and byte by byte, checking that skipping text which scrolls
 * away (HiddenOutput) leaves the same screen. Repeat requests run in forked children under an
 * alarm.
 */
#include "terminal/emulator.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <vterm.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "terminal/hidden_output.h"

namespace tovi::terminal {
namespace {

// RenderWithCursor wraps the cell under a visible cursor in reverse video on and off, so tests can
// find the cursor in plain strings.
const std::string kOn = "\x1b[7m";
const std::string kOff = "\x1b[27m";

// Splits at every line feed and keeps empty pieces, so "" gives one empty row and a trailing
// newline gives a final empty row.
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
  // Rows are padded to the full width and rendering stops at the cursor's row: "hello" plus 75
  // blanks, then the marked cell plus 79 blanks make two 80-column rows.
  EXPECT_EQ(em.RenderWithCursor(),
            "hello" + std::string(75, ' ') + "\n" + kOn + " " + kOff + std::string(79, ' '));
}

TEST(TerminalEmulatorTest, HiddenCursorIsNotMarkedUntilShownAgain) {
  TerminalEmulator em(20, 5);
  ASSERT_FALSE(em.Write("\x1b[?25lprompt$ "));
  EXPECT_FALSE(em.cursorVisible());
  EXPECT_EQ(em.RenderWithCursor().find(kOn), std::string::npos);
  ASSERT_FALSE(em.Write("\x1b[?25h"));
  // With the cursor shown again at column 8, the row is 8 characters, one marked cell and 11
  // blanks, which is 20 columns.
  EXPECT_EQ(em.RenderWithCursor(), "prompt$ " + kOn + " " + kOff + std::string(11, ' '));
}

TEST(TerminalEmulatorTest, ResetEmptiesTheScreenButKeepsTheLastSize) {
  TerminalEmulator em(80, 24);
  em.Resize(100, 30);
  ASSERT_FALSE(em.Write("\x1b[?25lsome output\r\nmore"));
  em.Reset();
  // Reset brings back a visible cursor at the origin but keeps the 100x30 size set by Resize, not
  // the constructor's 80x24.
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
  // renderLine cuts a row to the given number of cells without padding; row 10 of a 10-row screen
  // lies past the end and gives "".
  EXPECT_EQ(em.renderLine(1, 3), "sec");
  EXPECT_EQ(em.renderLine(10, 40), "");
}

TEST(TerminalEmulatorTest, RenderKeepsRowsUpToTheLastTextOrTheCursor) {
  struct Case {
    const char* name;
    std::string input;
    size_t rows;
  };
  // Rows run down to the lower of the last non-blank row and the cursor's row. For example
  // "a\r\nb\r\n\r\n" leaves the cursor on row 3, so 4 rows. In "only blanks written" the spaces
  // are not text, so the cursor on row 1 gives 2 rows.
  const Case cases[] = {
      {"empty screen shows the cursor's row", "", 1},
      {"cursor below the text", "a\r\nb\r\n\r\n", 4},
      {"cursor above the text", "a\r\n\r\nc\x1b[H", 3},
      {"text on the last row", "\x1b[6;1Hz\x1b[H", 6},
      {"only blanks written", "   \r\n", 2},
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
  // The first write carries only two of the three UTF-8 bytes of 日, so the partial character must
  // be held until the rest arrives.
  ASSERT_FALSE(em.Write(wide.substr(0, 2)));
  ASSERT_FALSE(em.Write(wide.substr(2)));
  EXPECT_EQ(em.GetVisibleContent(), "日本");
  // Each wide character takes two cells, so after two of them the cursor is at column 4.
  EXPECT_EQ(em.cursor(), std::make_pair(4, 0));
  std::string row = rowsOf(em.RenderWithCursor())[0];
  // 4 cells of text, 1 marked cell and 5 blanks give the 10 columns.
  EXPECT_EQ(row, "日本" + kOn + " " + kOff + std::string(5, ' '));
  EXPECT_EQ(text::displayWidth(row), 10);

  // The cursor on the right half of a wide character marks the character.
  ASSERT_FALSE(em.Write("\x1b[1;2H"));
  // Column 1 is the right half of 日, yet the mark wraps the whole character; 2 + 2 + 6 cells still
  // fill the 10-column row.
  EXPECT_EQ(rowsOf(em.RenderWithCursor())[0], kOn + "日" + kOff + "本" + std::string(6, ' '));
}

TEST(TerminalEmulatorTest, SizesBelowOneCellAreRaised) {
  TerminalEmulator em(0, -3);
  // Zero and negative sizes both become 1x1, so there is always a cell to write into.
  EXPECT_EQ(em.Size(), std::make_pair(1, 1));
  em.Resize(0, 0);
  EXPECT_EQ(em.Size(), std::make_pair(1, 1));
  ASSERT_FALSE(em.Write("x"));
  EXPECT_EQ(em.GetVisibleContent(), "x");
}

// libvterm's own screen layer, which the emulator replaced for speed, is the reference
// for what the screen shows after a sequence of writes.
class ReferenceScreen {
 public:
  // vterm_new takes rows before columns, the opposite of this constructor's order.
  ReferenceScreen(int cols, int rows) : vt_(vterm_new(rows, cols)) {
    vterm_set_utf8(vt_.get(), 1);
    // Bytes libvterm produces, such as answers to position queries in random input, are dropped;
    // only the screen is compared.
    vterm_output_set_callback(
        vt_.get(), [](const char*, size_t, void*) {}, nullptr);
    screen_ = vterm_obtain_screen(vt_.get());
    // The alternate screen is enabled so that 1049 sequences switch buffers as they do in the
    // emulator, and the reset starts from a blank screen.
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
  }
  void write(const std::string& s) { vterm_input_write(vt_.get(), s.data(), s.size()); }
  void resize(int cols, int rows) { vterm_set_size(vt_.get(), rows, cols); }
  std::string row(int r, int cols) const {
    std::string out;
    for (int c = 0; c < cols; ++c) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
      if (cell.chars[0] == 0xFFFFFFFF) continue;
      // An empty cell is written as a blank; trailing blanks are trimmed below, giving the same
      // trimmed form as renderLine.
      if (cell.chars[0] == 0) out.push_back(' ');
      // Combining characters stored in the same cell after the base character are appended in
      // order.
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
        text::appendRune(out, static_cast<char32_t>(cell.chars[i]));
      }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }
  // Returned as column then row, to match TerminalEmulator::cursor(); VTermPos keeps the row
  // first.
  std::pair<int, int> cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &pos);
    return {pos.col, pos.row};
  }

 private:
  struct Free {
    void operator()(VTerm* vt) const { vterm_free(vt); }
  };
  std::unique_ptr<VTerm, Free> vt_;
  VTermScreen* screen_ = nullptr;
};

// Every row and the cursor of the emulator equal the reference's.
void expectSameScreen(const TerminalEmulator& em, const ReferenceScreen& ref,
                      const std::string& what) {
  // Rows are compared over the emulator's size, so callers resize both screens alike before
  // comparing.
  auto [cols, rows] = em.Size();
  for (int r = 0; r < rows; ++r) {
    EXPECT_EQ(em.renderLine(r, cols), ref.row(r, cols)) << what << ", row " << r;
  }
  EXPECT_EQ(em.cursor(), ref.cursor()) << what;
}

TEST(TerminalEmulatorTest, ScrollingEditingAndScreensMatchTheReference) {
  // Each case starts from five numbered rows on a 12x5 screen.
  const std::string kFill = "r0\r\nr1\r\nr2\r\nr3\r\nr4";
  struct Case {
    const char* name;
    std::string input;
    std::string expected;  // GetVisibleContent
    std::pair<int, int> cursor;
  };
  // Worked case "region: line feed at its bottom": rows 2-4 form the region and the cursor goes to
  // row 4. The line feed scrolls only the region, so r1 leaves it, x lands on index 3 and r4
  // outside the region stays put.
  const Case cases[] = {
      {"line feed at the bottom scrolls", "\r\nnew", "r1\nr2\nr3\nr4\nnew", {3, 4}},
      {"many line feeds keep the last rows",
       "\r\na\r\nb\r\nc\r\nd\r\ne\r\nf",
       "b\nc\nd\ne\nf",
       {1, 4}},
      {"scroll up by three", "\x1b[3S", "r3\nr4", {2, 4}},
      {"scroll down by two", "\x1b[2T", "\n\nr0\nr1\nr2", {2, 4}},
      {"region: line feed at its bottom", "\x1b[2;4r\x1b[4;1H\nx", "r0\nr2\nr3\nx\nr4", {1, 3}},
      {"region: scroll down", "\x1b[2;4r\x1b[2T", "r0\n\n\nr1\nr4", {0, 0}},
      {"region: more than its height", "\x1b[2;4r\x1b[9S", "r0\n\n\n\nr4", {0, 0}},
      {"reverse index at the top", "\x1b[H\x1bMtop", "top\nr0\nr1\nr2\nr3", {3, 0}},
      {"reverse index at the region top", "\x1b[2;4r\x1b[2;1H\x1bM", "r0\n\nr1\nr2\nr4", {0, 1}},
      {"insert lines", "\x1b[2;1H\x1b[2L", "r0\n\n\nr1\nr2", {0, 1}},
      {"delete lines", "\x1b[2;1H\x1b[2M", "r0\nr3\nr4", {0, 1}},
      {"insert lines inside a region", "\x1b[1;3r\x1b[2;1H\x1b[L", "r0\n\nr1\nr3\nr4", {0, 1}},
      {"delete lines inside a region", "\x1b[2;4r\x1b[2;1H\x1b[M", "r0\nr2\nr3\n\nr4", {0, 1}},
      {"insert and delete characters",
       "\x1b[1;1H\x1b[2@ab\x1b[2;1H\x1b[P",
       "abr0\n1\nr2\nr3\nr4",
       {0, 1}},
      {"erase in display and line", "\x1b[3;2H\x1b[K\x1b[J", "r0\nr1\nr", {1, 2}},
      {"alternate screen hides and restores the primary",
       "\x1b[?1049hfull\x1b[?1049l",
       "r0\nr1\nr2\nr3\nr4",
       {2, 4}},
      {"alternate screen scrolls on its own",
       "\x1b[?1049h\x1b[Ha\r\nb\r\nc\r\nd\r\ne\r\nf",
       "b\nc\nd\ne\nf",
       {1, 4}},
      {"wrap at the last column", "\r\n0123456789abXY", "r2\nr3\nr4\n0123456789ab\nXY", {2, 4}},
  };
  // Fresh screens for each case receive the same bytes. Content and cursor are checked against the
  // expected values, then every row against the reference.
  for (const auto& c : cases) {
    TerminalEmulator em(12, 5);
    ReferenceScreen ref(12, 5);
    ASSERT_FALSE(em.Write(kFill + c.input));
    ref.write(kFill + c.input);
    EXPECT_EQ(em.GetVisibleContent(), c.expected) << c.name;
    EXPECT_EQ(em.cursor(), c.cursor) << c.name;
    expectSameScreen(em, ref, c.name);
  }
}

TEST(TerminalEmulatorTest, RandomEditingSequencesMatchTheReference) {
  // Scrolls, regions, line and character edits and cursor moves in random order, so a
  // row moved to the wrong place or left unblanked shows up as a difference.
  const std::vector<std::string> kPieces = {
      "\r\n",
      "\n",
      "\r",
      "\x1bM",
      "\x1b[L",
      "\x1b[3L",
      "\x1b[M",
      "\x1b[2M",
      "\x1b[S",
      "\x1b[2T",
      "\x1b[2;5r",
      "\x1b[r",
      "\x1b[4;7r",
      "\x1b[@",
      "\x1b[3P",
      "\x1b[2X",
      "\x1b[K",
      "\x1b[1K",
      "\x1b[J",
      "\x1b[1J",
      "\x1b[H",
      "\x1b[5;3H",
      "\x1b[8;1H",
      "\x1b[A",
      "\x1b[2B",
      "\x1b[?1049h",
      "\x1b[?1049l",
      "\x1b[?6h",
      "\x1b[?6l",
      "\b",
      "\x1b"
      "7",
      "\x1b"
      "8",
      "\t",
      "\x1b[6n",
  };
  // A fixed seed makes each round repeatable, and a failing round's input is printed through
  // quote() for replay.
  std::mt19937 rng(20261215);
  for (int round = 0; round < 200; ++round) {
    TerminalEmulator em(9, 8);
    ReferenceScreen ref(9, 8);
    std::string log;
    // Each of the 60 steps is either a run of one to six copies of one random letter or a single
    // piece from the list.
    for (int step = 0; step < 60; ++step) {
      std::string piece;
      if (rng() % 2 == 0) {
        piece = std::string(1 + rng() % 6, static_cast<char>('a' + rng() % 26));
      } else {
        piece = kPieces[rng() % kPieces.size()];
      }
      ASSERT_FALSE(em.Write(piece));
      ref.write(piece);
      log += piece;
    }
    expectSameScreen(em, ref, "round " + std::to_string(round));
    // Stops after the first round that differs, so only one input log is reported.
    if (testing::Test::HasFailure()) {
      ADD_FAILURE() << "input: " << quote(log);
      return;
    }
  }
}

TEST(TerminalEmulatorTest, ResizeMatchesTheReference) {
  struct Case {
    const char* name;
    std::string input;
    int cols, rows;
  };
  // In "after a scroll", ten lines on an 8-row screen have already scrolled before it shrinks to
  // 5x4, testing which rows survive.
  const Case cases[] = {
      {"fewer rows, text at the top", "a\r\nb", 6, 3},
      {"fewer rows, cursor near the bottom", "a\r\nb\x1b[7;1Hc", 6, 3},
      {"fewer rows, text below a blank gap", "a\x1b[6;1Hz\x1b[6;2H", 6, 4},
      {"more rows", "a\r\nb\r\nc", 10, 12},
      {"fewer columns", "abcdefghij\r\nxy", 4, 8},
      {"more columns", "abc\r\nxy", 20, 8},
      {"after a scroll", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10", 5, 4},
      {"alternate screen", "p\x1b[?1049ha\r\nb\x1b[7;1Hc", 6, 3},
  };
  for (const auto& c : cases) {
    TerminalEmulator em(10, 8);
    ReferenceScreen ref(10, 8);
    ASSERT_FALSE(em.Write(c.input));
    ref.write(c.input);
    em.Resize(c.cols, c.rows);
    ref.resize(c.cols, c.rows);
    EXPECT_EQ(em.Size(), std::make_pair(c.cols, c.rows)) << c.name;
    expectSameScreen(em, ref, c.name);
    // Writing after the resize lands where the reference puts it.
    ASSERT_FALSE(em.Write("\r\nafter"));
    ref.write("\r\nafter");
    expectSameScreen(em, ref, std::string(c.name) + ", then written");
  }
}

TEST(TerminalEmulatorTest, ResizeKeepsTheCursorOnScreenWhenTextIsBelowIt) {
  TerminalEmulator em(10, 8);
  ASSERT_FALSE(em.Write("top\x1b[8;1Hbottom\x1b[2;3H"));
  em.Resize(10, 4);
  // Shrinking from 8 to 4 rows drops the bottom rows here, losing "bottom" instead of scrolling
  // "top" away, so the cursor keeps column 2, row 1 and X lands there.
  EXPECT_EQ(em.cursor(), std::make_pair(2, 1));
  EXPECT_EQ(em.GetVisibleContent(), "top");
  ASSERT_FALSE(em.Write("X"));
  EXPECT_EQ(em.renderLine(1, 10), "  X");
}

TEST(TerminalEmulatorTest, WideCharactersScrollAndLoseBothHalvesWhenSplit) {
  TerminalEmulator em(6, 3);
  // 日本語 fills the 6-column row exactly. The three line feeds scroll it off a 3-row screen, leaving
  // 中 on top and the cursor on row 2.
  ASSERT_FALSE(em.Write("日本語\r\n中\r\n\r\n"));
  EXPECT_EQ(em.GetVisibleContent(), "中");
  EXPECT_EQ(em.cursor(), std::make_pair(0, 2));

  // Writing over either half of a wide character blanks its other half, so every row
  // keeps the screen's width.
  em.Reset();
  ASSERT_FALSE(em.Write("日本語\x1b[1;2Ha\x1b[1;3Hb"));
  // a at column 1 covers 日's right half and blanks its left. b at column 2 covers 本's left half
  // and blanks column 3, giving " ab 語".
  EXPECT_EQ(em.renderLine(0, 6), " ab 語");
  ASSERT_FALSE(em.Write("\x1b[1;5H\x1b[P"));  // deleting a character shifts the right half away
  // Column 4 holds 語's left half; deleting it pulls the right half into column 4, where it is
  // blanked, so the row ends after "ab".
  EXPECT_EQ(em.renderLine(0, 6), " ab");
  for (const auto& row : rowsOf(em.RenderWithCursor())) EXPECT_EQ(text::displayWidth(row), 6);

  em.Reset();
  ASSERT_FALSE(em.Write("日本\x1b[1;1H\x1b[1K"));  // erasing only the left half of 日
  // Erasing to the start of the line at column 0 clears only 日's left half, and its right half
  // goes with it.
  EXPECT_EQ(em.renderLine(0, 6), "  本");
  ASSERT_FALSE(em.Write("\x1b[1;4H\x1b[K"));
  // Column 3 is 本's right half; erasing from there to the end removes 本 entirely, leaving an empty
  // row.
  EXPECT_EQ(em.renderLine(0, 6), "");

  // A wide character that does not fit at the end of a row wraps whole.
  em.Reset();
  ASSERT_FALSE(em.Write("abcde日"));
  // Five letters leave one column free, too few for a two-cell character, so 日 moves whole to row
  // 1 and the cursor ends at column 2.
  EXPECT_EQ(em.GetVisibleContent(), "abcde\n日");
  EXPECT_EQ(em.cursor(), std::make_pair(2, 1));
}

TEST(TerminalEmulatorTest, SelectiveEraseKeepsProtectedCells) {
  TerminalEmulator em(10, 2);
  // The quote-q sequence with 1 marks the following cells as protected and with 0 ends the
  // marking; the selective display erase then blanks ab and cd but keeps KEEP at columns 2-5.
  ASSERT_FALSE(em.Write("ab\x1b[1\"qKEEP\x1b[0\"qcd\x1b[?2J"));
  EXPECT_EQ(em.GetVisibleContent(), "  KEEP");
}

TEST(TerminalEmulatorTest, LongOutputLeavesTheLastScreenful) {
  TerminalEmulator em(20, 4);
  std::string out;
  // After the last line feed the cursor sits on an empty row 3, below the last three numbers.
  for (int i = 1; i <= 100000; ++i) out += std::to_string(i) + "\r\n";
  // In pieces that split lines, as reads from the terminal do.
  for (size_t pos = 0; pos < out.size(); pos += 4096) ASSERT_FALSE(em.Write(out.substr(pos, 4096)));
  EXPECT_EQ(em.GetVisibleContent(), "99998\n99999\n100000");
  EXPECT_EQ(em.cursor(), std::make_pair(0, 3));
}

// The program's output reaches only the emulator, so its queries are answered from it,
// as a terminal would answer them; a query split across reads is answered once whole.
TEST(TerminalEmulatorTest, AnswersTheProgramsQueries) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    std::string answer;  // exact, or a prefix and suffix around "*"
  };
  const Case cases[] = {
      {"cursor position", {"ab\r\ncd", "\x1b[6n"}, "\x1b[2;3R"},
      {"cursor position split", {"x\x1b[", "6", "n"}, "\x1b[1;2R"},
      {"device attributes", {"\x1b[c"}, "\x1b[?*c"},
      {"device attributes 0", {"\x1b[0c"}, "\x1b[?*c"},
      {"secondary attributes", {"\x1b[>c"}, "\x1b[>*c"},
      {"status report", {"\x1b[5n"}, "\x1b[0n"},
      {"plain text", {"hello\r\n"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalEmulator em(20, 5);
    for (const auto& w : c.writes) ASSERT_FALSE(em.Write(w));
    std::string got = em.takeRequests().answers;
    // A "*" stands for attributes that may vary; the size check demands at least two characters in
    // its place.
    size_t star = c.answer.find('*');
    if (star == std::string::npos) {
      EXPECT_EQ(got, c.answer);
    } else {
      EXPECT_TRUE(got.starts_with(c.answer.substr(0, star)) &&
                  got.ends_with(c.answer.substr(star + 1)) && got.size() > c.answer.size())
          << quote(got);
      // No escape after the first byte means the query was answered exactly once.
      EXPECT_EQ(got.find('\x1b', 1), std::string::npos) << "one answer";
    }
    // takeRequests hands over and clears what has built up, so a second call sees nothing.
    EXPECT_EQ(em.takeRequests().answers, "") << "taken once";
  }
}

TEST(TerminalEmulatorTest, UnansweredQueriesAreBounded) {
  TerminalEmulator em(20, 5);
  std::string flood;
  // 20000 position queries would give far more answer bytes than kMaxAnswers allows.
  for (int i = 0; i < 20000; ++i) flood += "\x1b[6n";
  ASSERT_FALSE(em.Write(flood));
  EXPECT_LE(em.takeRequests().answers.size(), TerminalEmulator::kMaxAnswers);
}

TEST(TerminalEmulatorTest, TracksWhetherTheProgramWantsPastesMarked) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    bool on;
  };
  const Case cases[] = {
      {"off at start", {}, false},
      {"on", {"\x1b[?2004h"}, true},
      {"on, split", {"text\x1b[?20", "04h"}, true},
      {"among other modes", {"\x1b[?1049h\x1b[?2004h\x1b[?1h"}, true},
      {"off again", {"\x1b[?2004h", "\x1b[?2004l"}, false},
      {"full reset", {"\x1b[?2004h", "\x1b" "c"}, false},
      {"other modes", {"\x1b[?1049h\x1b[?1h"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalEmulator em(20, 5);
    for (const auto& w : c.writes) ASSERT_FALSE(em.Write(w));
    EXPECT_EQ(em.bracketedPaste(), c.on);
    // Bracketed paste is only recorded as state; turning it on produces no bytes for the program.
    EXPECT_EQ(em.takeRequests().answers, "") << "asking is not an answer to the program";
  }
  TerminalEmulator em(20, 5);
  ASSERT_FALSE(em.Write("\x1b[?2004h"));
  // Reset clears the paste mode along with the screen.
  em.Reset();
  EXPECT_FALSE(em.bracketedPaste()) << "a new command starts without it";
}

TEST(TerminalEmulatorTest, KeepsTheBellAndTheLastTitle) {
  TerminalEmulator em(20, 5);
  auto r = em.takeRequests();
  EXPECT_FALSE(r.bell);
  EXPECT_FALSE(r.title);

  ASSERT_FALSE(em.Write("ding\a\a"));
  // The second title and its ST terminator arrive across three writes; only the last complete
  // title is kept, and two bells count as one flag.
  ASSERT_FALSE(em.Write("\x1b]0;first\a\x1b]2;sec"));
  ASSERT_FALSE(em.Write("ond\x1b"));
  ASSERT_FALSE(em.Write("\\after"));
  r = em.takeRequests();
  EXPECT_TRUE(r.bell);
  EXPECT_EQ(r.title, "second");
  EXPECT_EQ(em.GetVisibleContent(), "dingafter") << "neither is drawn";
  r = em.takeRequests();
  EXPECT_FALSE(r.bell) << "taken once";
  EXPECT_FALSE(r.title);

  // Control characters in a title would end the sequence that sets it on the real
  // terminal early; an over-long title is cut.
  ASSERT_FALSE(em.Write("\x1b]2;a\xc2\x9b" "31mb\x7f\x1b\\"));
  // The two-byte C1 control and the DEL byte are dropped from the title, leaving "a31mb".
  EXPECT_EQ(em.takeRequests().title, "a31mb");
  ASSERT_FALSE(em.Write("\x1b]2;" + std::string(5000, 'x') + "\a"));
  auto title = em.takeRequests().title;
  ASSERT_TRUE(title);
  EXPECT_LE(title->size(), TerminalEmulator::kMaxTitle);
  // OSC 1 sets only the icon name, so no title is reported.
  ASSERT_FALSE(em.Write("\x1b]1;icon only\a"));
  EXPECT_FALSE(em.takeRequests().title) << "the icon name is not the title";
}

}  // namespace

// Output written in one piece may skip text that scrolls away unseen; written a byte at a
// time nothing is skipped. Both must leave the same screen and cursor, for streams mixing
// plain lines with everything that makes skipping unsafe.
namespace {

// One pick in twenty emits a control event with no line ending. Otherwise 14 in 20 give a text
// line of up to 29 characters and 5 in 20 up to 299, so narrow screens wrap them. Text mixes é and
// 日 with letters, and one line in six ends with a bare line feed.
std::string randomStream(std::mt19937& rng, size_t size) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  static const char* const kEvents[] = {
      "\x1b[31m",       "\x1b[0m",     "\x1b[5;3H",   "\x1b[2;6r",  "\x1b[r",       "\x1b[?7l",
      "\x1b[?7h",       "\x1b[3A",     "\x1b[K",      "\a",         "\x1b]0;title\a", "\x1b[4h",
      "\x1b[4l",        "\r",          "\t",          "\x1b[2J",    "\x1b[1;1r",    "\x1b" "c",
      "\xc2\x9b" "2A",  "\x1b[?1049h", "\x1b[?1049l", "\x1b[?69h",  "\x1b[3;1s",    "\b",
  };
  std::string out;
  while (out.size() < size) {
    int kind = pick(20);
    if (kind == 0) {
      out += kEvents[pick(static_cast<int>(std::size(kEvents)))];
      continue;
    }
    int length = kind < 15 ? pick(30) : pick(300);
    for (int i = 0; i < length; ++i) {
      int c = pick(40);
      out += c == 0 ? "é" : c == 1 ? "日" : std::string(1, static_cast<char>('a' + c % 26));
    }
    out += pick(6) == 0 ? "\n" : "\r\n";
  }
  return out;
}

// The cursor position is appended because RenderWithCursor does not mark a hidden cursor, so both
// screens are still compared on it.
std::string screenOf(const TerminalEmulator& t) {
  auto [col, row] = t.cursor();
  return t.RenderWithCursor() + "\n@" + std::to_string(col) + "," + std::to_string(row);
}

}  // namespace

TEST(TerminalEmulatorTest, TextThatScrollsAwayLeavesTheSameScreenWhenSkipped) {
  // Lines ended by a bare line feed keep the column they reached, so the column where the
  // kept text starts shows on every row.
  std::string drift = "abc";
  for (int i = 0; i < 500; ++i) drift += "line " + std::to_string(i) + "\r\n";
  // Each z moves the column one further before the next line feed, so the kept rows form a
  // staircase that shows the column the skipped text left behind.
  for (int i = 0; i < 60; ++i) drift += "z\n";
  TerminalEmulator whole(80, 24), bytewise(80, 24);
  ASSERT_FALSE(whole.Write("abc"));
  ASSERT_FALSE(bytewise.Write("abc"));
  ASSERT_FALSE(whole.Write(drift));
  // Fed one byte per write, no run of text is long enough to skip, so this screen serves as the
  // reference.
  for (char c : drift) ASSERT_FALSE(bytewise.Write(std::string_view(&c, 1)));
  EXPECT_EQ(screenOf(whole), screenOf(bytewise));

  struct Size {
    int cols, rows;
  };
  for (Size size : {Size{20, 5}, Size{80, 24}, Size{7, 3}}) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
      std::mt19937 rng(seed);
      TerminalEmulator whole(size.cols, size.rows), bytewise(size.cols, size.rows);
      // Several writes, so that state carries from one to the next.
      for (int w = 0; w < 4; ++w) {
        // Each of the four writes is between 6000 and 25999 bytes.
        std::string s = randomStream(rng, 6000 + rng() % 20000);
        ASSERT_FALSE(whole.Write(s));
        for (char c : s) ASSERT_FALSE(bytewise.Write(std::string_view(&c, 1)));
        ASSERT_EQ(screenOf(whole), screenOf(bytewise))
            << size.cols << "x" << size.rows << " seed " << seed << " write " << w;
      }
    }
  }
}

TEST(TerminalEmulatorTest, OnlyPlainTextThatScrollsAwayIsSkipped) {
  HiddenOutput h;
  std::string lines;
  for (int i = 0; i < 2000; ++i) lines += "line " + std::to_string(i) + "\r\n";
  // plainTail returns the offset where the input's final run of plain text begins and keeps parser
  // state between calls; lines is all plain, so 0.
  ASSERT_EQ(h.plainTail(lines), 0u);
  // hidden takes the text, the screen size and the cursor row and returns the part that may be
  // skipped; second is where kept text begins.
  HiddenOutput::Span s = h.hidden(lines, 80, 24, 0);
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.first, 0u);
  // From the top row the last 47 line feeds stay (23 to reach the bottom, then a whole
  // screen), from the bottom row the last 24.
  std::string_view kept = std::string_view(lines).substr(s.second);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 47);
  s = h.hidden(lines, 80, 24, 23);
  kept = std::string_view(lines).substr(s.second);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 24);

  // Inside a scroll region nothing scrolls the whole screen; after a reset of the region
  // it does again, and a region of the whole screen is no region.
  EXPECT_EQ(h.plainTail("\x1b[3;10r"), 7u);
  EXPECT_TRUE(h.hidden(lines, 80, 24, 0).empty());
  // A region of rows 1-24 clears the region on a 24-row screen, so the plain run starts at offset
  // 7.
  EXPECT_EQ(h.plainTail("\x1b[1;24r" + lines), 7u);
  EXPECT_FALSE(h.hidden(lines, 80, 24, 0).empty());
  // On 40 rows, 1-24 is a real region, so nothing may be skipped.
  EXPECT_TRUE(h.hidden(lines, 80, 40, 0).empty());
  // A sequence that a write leaves unfinished swallows what follows it.
  EXPECT_EQ(h.plainTail("\x1b]0;"), 4u);
  // The OSC opened by the previous call is still open, so all of lines falls inside it and the
  // plain run starts at its end.
  EXPECT_EQ(h.plainTail(lines), lines.size());
  // BEL closes the open OSC, so the plain run starts at offset 1.
  EXPECT_EQ(h.plainTail("\a" + lines), 1u);
}

// A repeat request (CSI b) is carried out by the emulator: libvterm 0.3.1 loops forever
// on one that follows no character or a zero-width one. Each hostile input runs in a
// child with an alarm, so a hang fails the test instead of stopping it.
TEST(TerminalEmulatorTest, RepeatRequestsRepeatTheLastCharacterAndNeverHang) {
  // Inputs include repeats with no character before them, after a combining mark or zero-width
  // space, under a margin mode, via the C1 introducer, and with a count longer than any integer
  // type.
  const char* const kHostile[] = {"\x1b[2b", "\x1b[0b", "\x1b[31m\x1b[2b", "\xcc\x81\x1b[2b",
                                  "\ta\r\xe2\x80\x8b\x1b[2b", "\x1b[?69h\x1b[3;15s\x1b[20G\x1b[2b",
                                  "\xc2\x9b" "2b", "\x1b[1111111111111111111111111111111111111111111111111111111111111111111111b"};
  for (const char* input : kHostile) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child never returns to the test framework: _exit ends it, and if the alarm fires it is
    // killed by SIGALRM instead.
    if (child == 0) {
      ::alarm(5);
      TerminalEmulator t(21, 6);
      (void)t.Write(input);
      (void)t.RenderWithCursor();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by the alarm or a crash fails WIFEXITED, which turns a hang into a failed
    // expectation.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "input " << input;
  }

  struct Case {
    std::vector<std::string> writes;
    std::string screen;
  };
  // The repeat uses the last character with width, so the zero-width space is skipped over. A
  // repeat before any character draws nothing, only the first parameter counts, and a colour
  // change between does not forget the character.
  const Case kCases[] = {
      {{"ab\x1b[3b"}, "abbbb"},
      {{"x\x1b[b"}, "xx"},
      {{"日\x1b[2b"}, "日日日"},
      {{"a\xe2\x80\x8b\x1b[2b"}, "a\xe2\x80\x8b" "aa"},
      {{"x\x1b[2", "b"}, "xxx"},
      {{"\x1b[2bz"}, "z"},
      {{"q\x1b[31m\x1b[2;5b"}, "qqq"},
  };
  for (const auto& c : kCases) {
    TerminalEmulator t(20, 3);
    for (const auto& w : c.writes) ASSERT_FALSE(t.Write(w));
    EXPECT_EQ(t.GetVisibleContent(), c.screen) << c.writes[0];
  }
}

}  // namespace tovi::terminal
