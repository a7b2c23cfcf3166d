#include "tui/renderer.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/text.h"

namespace tovi::tui {
namespace {

// An in-memory terminal fed with everything the renderer writes.
class Screen {
 public:
  Screen(int rows, int cols) : vt_(vterm_new(rows, cols), vterm_free), rows_(rows), cols_(cols) {
    vterm_set_utf8(vt_.get(), 1);
    screen_ = vterm_obtain_screen(vt_.get());
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
  }

  Renderer::Sink sink() {
    return [this](std::string_view bytes) {
      written += bytes;
      vterm_input_write(vt_.get(), bytes.data(), bytes.size());
      return Error();
    };
  }

  std::string row(int r) const {
    std::string out;
    for (int c = 0; c < cols_; ++c) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
      if (cell.width == 0 || cell.chars[0] == 0xFFFFFFFF) continue;
      if (cell.chars[0] == 0) {
        out += ' ';
        continue;
      }
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i) {
        text::appendRune(out, cell.chars[i]);
      }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }

  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (int r = 0; r < rows_; ++r) out.push_back(row(r));
    return out;
  }

  VTermScreenCell cell(int r, int c) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
    return cell;
  }

  std::string written;

 private:
  std::unique_ptr<VTerm, void (*)(VTerm*)> vt_;
  VTermScreen* screen_;
  int rows_, cols_;
};

std::string numbered(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? "\n" : "") + ("line" + std::to_string(i));
  return out;
}

struct RendererTest : testing::Test {
  Screen screen{5, 10};
  Renderer renderer{screen.sink()};
  void SetUp() override {
    ASSERT_FALSE(renderer.enterAltScreen());
    ASSERT_FALSE(renderer.resize(10, 5));
  }
};

TEST_F(RendererTest, TallViewShowsItsBottom) {
  ASSERT_FALSE(renderer.render(numbered(12)));
  EXPECT_EQ(screen.rows(),
            (std::vector<std::string>{"line7", "line8", "line9", "line10", "line11"}));
}

TEST_F(RendererTest, WideLinesAreCutNotWrapped) {
  const std::string red = "\x1b[31m";
  ASSERT_FALSE(renderer.render(red + "abcdefghijklmnop\x1b[0m\na日本語日本語\nnext"));
  EXPECT_EQ(screen.row(0), "abcdefghij");
  // A wide character that would straddle the edge is left out entirely.
  EXPECT_EQ(screen.row(1), "a日本語日");
  EXPECT_EQ(screen.row(2), "next");
  // The colour sequence survived the cut, and its reset too: the next line is plain.
  VTermScreenCell cut = screen.cell(0, 0);
  VTermScreenCell plain = screen.cell(2, 0);
  EXPECT_TRUE(VTERM_COLOR_IS_INDEXED(&cut.fg));
  EXPECT_EQ(cut.fg.indexed.idx, 1);
  EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&plain.fg));
}

// A row the terminal draws wider or narrower than it was measured (U+0616 is a
// combining mark to us and a column of its own to this terminal) stays in its row, and
// the next frames still land on the right rows.
TEST_F(RendererTest, RowsOfMisjudgedWidthStayInTheirRow) {
  std::string marks;
  for (int i = 0; i < 8; ++i) marks += "a\u0616";
  ASSERT_FALSE(renderer.render("top\n" + marks + "\n\u5927\u5927\u5927\u5927\u5927\nend"));
  ASSERT_FALSE(renderer.render("TOP\n" + marks + "\nmid\nEND"));
  std::vector<std::string> rows = screen.rows();
  EXPECT_EQ(rows[0], "TOP");
  EXPECT_EQ(rows[1].substr(0, 3), "a\u0616");
  EXPECT_EQ(rows[2], "mid");
  EXPECT_EQ(rows[3], "END");
  EXPECT_EQ(rows[4], "");
}

TEST_F(RendererTest, UnchangedFrameAndEmptyViewWriteNothing) {
  ASSERT_FALSE(renderer.render("one\ntwo"));
  screen.written.clear();
  ASSERT_FALSE(renderer.render("one\ntwo"));
  EXPECT_EQ(screen.written, "");
  // An empty view leaves the screen to whoever draws on it meanwhile.
  ASSERT_FALSE(renderer.render(""));
  EXPECT_EQ(screen.written, "");
  EXPECT_EQ(screen.row(0), "one");
}

TEST_F(RendererTest, OnlyChangedLinesAreRewritten) {
  ASSERT_FALSE(renderer.render("alpha\nbeta\ngamma"));
  screen.written.clear();
  ASSERT_FALSE(renderer.render("alpha\nBETA\ngamma"));
  EXPECT_NE(screen.written.find("BETA"), std::string::npos);
  EXPECT_EQ(screen.written.find("alpha"), std::string::npos);
  EXPECT_EQ(screen.written.find("gamma"), std::string::npos);
  EXPECT_EQ(screen.rows(), (std::vector<std::string>{"alpha", "BETA", "gamma", "", ""}));
}

// Rows marked as continued are drawn as one run that the terminal wraps by itself (no line
// break of ours between them), where that lands exactly where the view wrapped; the mark
// never reaches the terminal.
TEST_F(RendererTest, MarkedRowsAreWrappedByTheTerminal) {
  const std::string mark(kSoftWrap);
  ASSERT_FALSE(renderer.render("top\nabcdefghij" + mark + "\nklmnopqrst" + mark + "\nuv\nend"));
  EXPECT_EQ(screen.rows(),
            (std::vector<std::string>{"top", "abcdefghij", "klmnopqrst", "uv", "end"}));
  EXPECT_NE(screen.written.find("abcdefghijklmnopqrstuv"), std::string::npos);
  EXPECT_EQ(screen.written.find("\x1b]7779"), std::string::npos);

  // A change inside the run draws the whole run again, and the rows after it stay put.
  screen.written.clear();
  ASSERT_FALSE(renderer.render("top\nabcdefghij" + mark + "\nKLMNOPQRST" + mark + "\nuv\nend"));
  EXPECT_NE(screen.written.find("abcdefghijKLMNOPQRSTuv"), std::string::npos);
  EXPECT_EQ(screen.written.find("top"), std::string::npos);
  EXPECT_EQ(screen.rows(),
            (std::vector<std::string>{"top", "abcdefghij", "KLMNOPQRST", "uv", "end"}));

  // Not joined: a row short of the edge, a row cut at it, text the terminal may measure
  // otherwise, and a last row with nothing after it.
  struct Case {
    std::string name, view, row0;
  } cases[] = {
      {"short of the edge", "abcdefghi" + mark + "\nxy", "abcdefghi"},
      {"cut at the edge", "abcdefghijk" + mark + "\nxy", "abcdefghij"},
      {"not plain ASCII", "abcdefgh\u00e9i" + mark + "\nxy", "abcdefgh\u00e9i"},
  };
  for (const auto& c : cases) {
    screen.written.clear();
    ASSERT_FALSE(renderer.render(c.view));
    EXPECT_NE(screen.written.find(c.row0 + "\r\n"), std::string::npos) << c.name;
    EXPECT_EQ(screen.written.find("\x1b]7779"), std::string::npos) << c.name;
    EXPECT_EQ(screen.row(0), c.row0) << c.name;
    EXPECT_EQ(screen.row(1), "xy") << c.name;
  }
  ASSERT_FALSE(renderer.render("x\nabcdefghij" + mark));
  EXPECT_EQ(screen.rows(), (std::vector<std::string>{"x", "abcdefghij", "", "", ""}));
}

TEST_F(RendererTest, FramesGrowAndShrinkWithoutLeftovers) {
  ASSERT_FALSE(renderer.render("a long line\nb\nc\nd"));
  ASSERT_FALSE(renderer.render("x"));
  EXPECT_EQ(screen.rows(), (std::vector<std::string>{"x", "", "", "", ""}));
  ASSERT_FALSE(renderer.render("x\ny\nz"));
  EXPECT_EQ(screen.rows(), (std::vector<std::string>{"x", "y", "z", "", ""}));
  ASSERT_FALSE(renderer.render(numbered(7)));
  ASSERT_FALSE(renderer.render("short"));
  EXPECT_EQ(screen.rows(), (std::vector<std::string>{"short", "", "", "", ""}));
}

TEST_F(RendererTest, ClearScreenRedrawsEverything) {
  ASSERT_FALSE(renderer.render("keep\nme"));
  // Something else drew over the screen (a program run in the foreground).
  std::string foreign = "\x1b[H\x1b[2Jforeign";
  ASSERT_FALSE(screen.sink()(foreign));
  ASSERT_FALSE(renderer.clearScreen());
  ASSERT_FALSE(renderer.render("keep\nme"));
  EXPECT_EQ(screen.rows(), (std::vector<std::string>{"keep", "me", "", "", ""}));
}

TEST_F(RendererTest, ResizeRedrawsAtTheNewWidth) {
  ASSERT_FALSE(renderer.render("0123456789"));
  ASSERT_FALSE(renderer.resize(4, 5));
  ASSERT_FALSE(renderer.render("0123456789"));
  EXPECT_EQ(screen.row(0), "0123");
  EXPECT_EQ(screen.row(1), "");
}

TEST(Renderer, InlineFramesRedrawInPlace) {
  Screen screen(6, 20);
  Renderer renderer(screen.sink());
  ASSERT_FALSE(renderer.resize(20, 6));
  ASSERT_FALSE(renderer.render("first\nsecond"));
  ASSERT_FALSE(renderer.render("third\nfourth\nfifth"));
  EXPECT_EQ(screen.rows(), (std::vector<std::string>{"third", "fourth", "fifth", "", "", ""}));
  // On exit the cursor goes below the last frame, so the shell prompt does not overwrite it.
  std::string restore = renderer.restoreSequence();
  ASSERT_FALSE(screen.sink()(restore + "$"));
  EXPECT_EQ(screen.row(3), "$");
}

TEST(Renderer, AltScreenIsLeftOnRestore) {
  Screen screen(4, 20);
  Renderer renderer(screen.sink());
  ASSERT_FALSE(renderer.resize(20, 4));
  ASSERT_FALSE(screen.sink()("shell text"));
  ASSERT_FALSE(renderer.enterAltScreen());
  ASSERT_FALSE(renderer.setMouse(MouseMode::CellMotion));
  ASSERT_FALSE(renderer.setBracketedPaste(true));
  ASSERT_FALSE(renderer.render("app"));
  EXPECT_EQ(screen.row(0), "app");
  std::string restore = renderer.restoreSequence();
  EXPECT_NE(restore.find("\x1b[?1002l"), std::string::npos);
  EXPECT_NE(restore.find("\x1b[?2004l"), std::string::npos);
  EXPECT_NE(restore.find("\x1b[?25h"), std::string::npos);
  ASSERT_FALSE(screen.sink()(restore));
  EXPECT_EQ(screen.row(0), "shell text");
}

TEST(Renderer, BellRingsAtMostOncePerInterval) {
  Screen screen(4, 20);
  Renderer renderer(screen.sink());
  auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  const std::chrono::milliseconds at[] = {
      std::chrono::milliseconds(0), std::chrono::milliseconds(10), std::chrono::milliseconds(999),
      std::chrono::milliseconds(1000), std::chrono::milliseconds(1500),
      std::chrono::milliseconds(2000)};
  for (auto d : at) ASSERT_FALSE(renderer.bell(t0 + d));
  EXPECT_EQ(screen.written, "\a\a\a") << "at 0, 1000 and 2000 ms";
}

TEST(Renderer, TitleIsSetAndTheTerminalsOwnComesBackOnRestore) {
  Screen screen(4, 20);
  Renderer renderer(screen.sink());
  EXPECT_EQ(renderer.restoreSequence().find("\x1b[23;2t"), std::string::npos)
      << "nothing to put back before a title was set";
  ASSERT_FALSE(renderer.setTitle("vim notes.txt"));
  ASSERT_FALSE(renderer.setTitle("top"));
  EXPECT_EQ(screen.written, "\x1b[22;2t\x1b]2;vim notes.txt\x1b\\\x1b]2;top\x1b\\")
      << "the terminal's own title is saved once";
  EXPECT_NE(renderer.restoreSequence().find("\x1b[23;2t"), std::string::npos);
}

}  // namespace
}  // namespace tovi::tui
