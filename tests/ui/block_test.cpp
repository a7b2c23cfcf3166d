/*
 * Checks how a Block turns into styled terminal text and how its output is bounded. Constructors
 * set each block type's prompt, status and process. Render(width) draws a header, the prompt with
 * its input, indented output, a status row and a closing rule, and keeps a cache that every change
 * must invalidate. BoundedText keeps only the newest part of large output, with a note of what it
 * dropped. wrapLineWithANSI splits lines by visible width, and escape sequences take no columns.
 */
#include "ui/block.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "tui/renderer.h"

namespace tovi::ui {
namespace {

// Splits rendered text into rows so that each row of the layout can be checked by index.
std::vector<std::string> lines(const std::string& s) {
  return text::splitLines(s);
}

std::string plain(const std::string& s) {
  return text::stripANSI(s);
}

// The rule character is one column but several bytes, so the rule is built by repetition rather
// than with a character count constructor.
std::string rule(int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += "─";
  return r;
}

TEST(Block, Constructors) {
  Block c = NewCommandBlock(3, "$ ", "ls");
  EXPECT_EQ(c.ID(), 3);
  EXPECT_EQ(c.Type(), BlockType::Command);
  EXPECT_EQ(c.Status(), "running");
  EXPECT_EQ(c.Output(), "");
  EXPECT_EQ(c.Process(), nullptr);

  // An agent block starts with the prompt "# " and an empty process that is neither complete nor
  // collapsed.
  Block a = NewAgentBlock(4, "why?");
  EXPECT_EQ(a.Type(), BlockType::Agent);
  EXPECT_EQ(a.Prompt(), "# ");
  EXPECT_EQ(a.Status(), "processing");
  ASSERT_NE(a.Process(), nullptr);
  EXPECT_TRUE(a.Process()->Steps().empty());
  EXPECT_FALSE(a.Process()->IsComplete());
  EXPECT_FALSE(a.Process()->Collapsed());

  Block i = NewInfoBlock(5, "hello");
  EXPECT_EQ(i.Type(), BlockType::Info);
  EXPECT_EQ(i.Prompt(), "");
  EXPECT_EQ(i.Input(), "");
  EXPECT_EQ(i.Output(), "hello");
  EXPECT_EQ(i.Status(), "completed");
  EXPECT_EQ(i.ExitCode(), 0);

  // Completing an agent block also completes its process.
  a.MarkCompleted(0);
  EXPECT_TRUE(a.Process()->IsComplete());
  c.MarkError();
  EXPECT_EQ(c.Status(), "error");
}

TEST(BlockRender, CommandBlockLayoutAndStatusTexts) {
  struct Case {
    std::string status;
    int code;
    std::string text, colour;
  } cases[] = {
      {"completed", 0, "[OK]", "120"},
      {"completed", 2, "[ERR] exit code: 2", "196"},
      {"error", 0, "[ERR] Error", "196"},
      {"running", 0, "... Running...", "226"},
      {"processing", 0, "... Processing...", "226"},
  };
  // Each case sets a status, and an exit code for completed, then expects its own status text and
  // colour code; a non-zero code turns completed into the error text that carries the code.
  for (const auto& c : cases) {
    Block b = NewCommandBlock(1, "$ ", "make");
    b.SetOutput("built\n");
    b.setStatus(c.status);
    if (c.status == "completed") b.MarkCompleted(c.code);
    std::string out = b.Render(50);
    std::vector<std::string> l = lines(out);
    // Six rows: the header, the prompt with its input, the output, a blank indented row, the
    // status and the rule.
    ASSERT_EQ(l.size(), 6u) << out;
    EXPECT_TRUE(l[0].find("\x1b[1;38;5;75m> ") != std::string::npos) << l[0];
    // "> " plus an hh:mm:ss time gives 2 + 8 = 10 columns.
    EXPECT_EQ(plain(l[0]).size(), 10u);  // "> " and hh:mm:ss
    EXPECT_EQ(plain(l[1]), "$ make");
    EXPECT_EQ(l[2], "  built");
    // The output's final line break leaves an indented empty row before the status.
    EXPECT_EQ(l[3], "  ");
    EXPECT_EQ(l[4], "  \x1b[38;5;" + c.colour + "m" + c.text + "\x1b[0m");
    EXPECT_EQ(l[5], "\x1b[38;5;240m" + rule(50) + "\x1b[0m");
  }
}

TEST(BlockRender, OtherStatusesShowNoStatusLine) {
  // These statuses print no status row, so only the header, the input and the rule remain.
  for (std::string status : {"interactive", "fullscreen", "cancelled"}) {
    Block b = NewCommandBlock(1, "$ ", "vim");
    b.setStatus(status);
    std::vector<std::string> l = lines(plain(b.Render(40)));
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[2], rule(40));
  }
}

TEST(BlockRender, InfoBlockHasNoPromptOrStatus) {
  Block b = NewInfoBlock(1, "one\ntwo");
  std::vector<std::string> l = lines(plain(b.Render(40)));
  ASSERT_EQ(l.size(), 4u);
  // Info blocks open with "i " where other blocks show a prompt.
  EXPECT_EQ(l[0].substr(0, 2), "i ");
  EXPECT_EQ(l[1], "  one");
  EXPECT_EQ(l[2], "  two");
  EXPECT_EQ(l[3], rule(40));
}

TEST(BlockRender, MultiLineInputStaysAlignedAfterThePrompt) {
  // The second input line is indented by two columns so that it lines up after "$ ".
  Block b = NewCommandBlock(1, "$ ", "echo \"a\nb\"");
  b.MarkCompleted(0);
  std::vector<std::string> l = lines(plain(b.Render(40)));
  EXPECT_EQ(text::trimSpace(l[1]), "$ echo \"a");
  EXPECT_EQ(l[2].substr(0, 4), "  b\"");
}

// The wrap limit is the width minus four, but never below 40: width 42 gives 38, raised to 40;
// width 20 also gives 40; width 80 gives 76.
TEST(BlockRender, OnlyLinesWiderThanWidthMinusFourButNotBelowFortyWrap) {
  struct Case {
    int width, max;
  } cases[] = {{42, 40}, {20, 40}, {80, 76}};
  for (const auto& c : cases) {
    auto max = static_cast<size_t>(c.max);
    Block fits = NewInfoBlock(1, std::string(max, 'x'));
    EXPECT_EQ(lines(fits.Render(c.width))[1], "  " + std::string(max, 'x')) << c.width;
    // One column more (an accented letter keeps the narrower rows of text that terminals
    // may measure otherwise).
    Block wraps = NewInfoBlock(1, "\u00e9" + std::string(max, 'x'));
    // The accented letter adds one column in two bytes, so the line goes one column past the limit
    // and needs an extra row.
    EXPECT_GT(lines(wraps.Render(c.width)).size(), lines(fits.Render(c.width)).size())
        << c.width;
  }
}

// A wrapped line of plain text fills each row to the last column and marks every row but
// its last as continued, so that the terminal wraps it and a copy joins it; other text
// keeps two columns spare. Neither carries an indent after its first row.
TEST(BlockRender, WrappedLinesFillTheRowsTheTerminalWraps) {
  // kSoftWrap ends each row that continues on the next one.
  const std::string mark(tui::kSoftWrap);
  std::string token = std::string(50, 'a') + std::string(50, 'b');
  Block b = NewInfoBlock(1, token + "\nnext");
  std::vector<std::string> l = lines(b.Render(44));
  ASSERT_GE(l.size(), 5u);
  // At width 44, plain text uses every column: the indent plus 42 letters on the first row, 44
  // letters on the second, and the last 14 on the third with no mark.
  EXPECT_EQ(l[1], "  " + token.substr(0, 42) + mark);
  EXPECT_EQ(l[2], token.substr(42, 44) + mark);
  EXPECT_EQ(l[3], token.substr(86));
  EXPECT_EQ(l[4], "  next");

  // The accented letter means this text is not plain, so its rows stop two columns short: 40
  // letters after the indent, then 42 columns, then the remaining 18.
  std::string accented = std::string(60, 'e') + "\u00e9" + std::string(39, 'f');
  Block other = NewInfoBlock(1, accented);
  l = lines(other.Render(44));
  ASSERT_GE(l.size(), 4u);
  EXPECT_EQ(l[1], "  " + std::string(40, 'e'));
  EXPECT_EQ(l[2], std::string(20, 'e') + "\u00e9" + std::string(21, 'f'));
  EXPECT_EQ(l[3], std::string(18, 'f'));
}

TEST(BlockRender, AgentBlockShowsItsProcess) {
  Block b = NewAgentBlock(1, "disk?");
  b.Process()->AddThought("check df");
  std::string out = plain(b.Render(60));
  EXPECT_NE(out.find("-- Step 1 --"), std::string::npos);
  EXPECT_NE(out.find("check df"), std::string::npos);
  EXPECT_EQ(out.find("Processing"), std::string::npos);  // agent blocks have no status line

  Block empty = NewAgentBlock(2, "q");
  empty.SetOutput("answer text");
  EXPECT_NE(plain(empty.Render(60)).find("  answer text"), std::string::npos);
}

TEST(BlockRender, CacheFollowsEveryChange) {
  Block b = NewAgentBlock(1, "q");
  std::string first = b.Render(60);
  EXPECT_EQ(b.Render(60), first);

  b.Process()->AddThought("a new thought");
  std::string second = b.Render(60);
  EXPECT_NE(second, first);

  // Completing collapses the process to a summary line; expanding it again brings back the final
  // answer.
  b.Process()->Complete("done");
  EXPECT_NE(plain(b.Render(60)).find("Completed in 1 steps"), std::string::npos);
  b.Process()->setCollapsed(false);
  EXPECT_NE(plain(b.Render(60)).find(">> Final Answer:"), std::string::npos);

  // Assigning a copy that has the same number of changes must still show the copy.
  AgentProcess other;
  other.AddThought("from the task");
  *b.Process() = other;
  // Replacing the process by assignment must drop the cached render, even when a change count
  // alone would not tell the two processes apart.
  EXPECT_NE(plain(b.Render(60)).find("from the task"), std::string::npos);

  // With a fresh empty process the block shows its plain output instead, and the rule still closes
  // it at the new width.
  b.setProcess(NewAgentProcess());
  b.SetOutput("plain answer");
  EXPECT_NE(plain(b.Render(60)).find("plain answer"), std::string::npos);
  EXPECT_EQ(lines(plain(b.Render(50))).back(), rule(50));

  Block c = NewCommandBlock(2, "$ ", "ls");
  c.Render(40);
  // Appending output and completing a command each invalidate the previous render.
  c.AppendOutput("x");
  EXPECT_NE(plain(c.Render(40)).find("  x"), std::string::npos);
  c.MarkCompleted(1);
  EXPECT_NE(plain(c.Render(40)).find("[ERR] exit code: 1"), std::string::npos);
}

TEST(BlockOutput, KeepsTheMostRecentPartWithANote) {
  Block b = NewCommandBlock(1, "$ ", "yes");
  // Each line is 1023 letters plus a break, 1024 bytes, so 5120 appends give 5 MiB.
  std::string line(1023, 'y');
  line += '\n';
  for (int i = 0; i < 5 * 1024; ++i) b.AppendOutput(line);  // 5 MiB
  std::string out = b.Output();
  // The kept text stays within the default limit, plus room for the note.
  EXPECT_LE(out.size(), BoundedText::kDefaultLimit + 100);
  EXPECT_GT(b.droppedOutputBytes(), size_t{1} << 20);
  // Cutting only where lines start makes the dropped byte count a whole number of 1024-byte lines.
  EXPECT_EQ(b.droppedOutputBytes() % line.size(), 0u);  // cut on a line boundary
  size_t lines = b.droppedOutputBytes() / line.size();
  EXPECT_TRUE(out.starts_with(fmt::format("… {} lines earlier not kept (", lines)))
      << out.substr(0, 60);
  EXPECT_NE(out.find(" MiB)\n" + line), std::string::npos);
}

TEST(BoundedText, CutsOnLineOrCharacterBoundaries) {
  // The 61 bytes of the first line plus the 4 bytes of "bcd\n" make 65, over the limit of 64, so
  // the whole first line goes and the note counts one line of 61 bytes.
  BoundedText t(64);
  t.append(std::string(60, 'a') + "\n");
  t.append("bcd\n");
  EXPECT_EQ(t.kept(), "bcd\n");
  EXPECT_EQ(t.droppedBytes(), 61u);
  EXPECT_EQ(t.str(), "… 1 line earlier not kept (61 bytes)\nbcd\n");

  // No line break anywhere: the cut lands on a character start.
  BoundedText u(64);
  std::string wide;
  // Each character takes 3 bytes, so this is 120 bytes with no break; the cut must fall between
  // characters, and the kept and dropped parts add up to the whole.
  for (int i = 0; i < 40; ++i) wide += "中";  // 120 bytes in one append
  u.append(wide);
  EXPECT_TRUE(text::isValidUTF8(u.kept()));
  EXPECT_EQ(u.kept().size() + u.droppedBytes(), wide.size());
  EXPECT_LE(u.kept().size(), 64u);
  EXPECT_EQ(u.droppedLines(), 1u);  // the one line, cut in two

  // A line cut in two and later dropped whole counts once.
  BoundedText v(64);
  // Once the y and z lines arrive, only the z line fits, so the x line and the y line are dropped.
  v.append(std::string(100, 'x'));
  v.append("\n" + std::string(40, 'y') + "\n" + std::string(40, 'z') + "\n");
  EXPECT_EQ(v.kept(), std::string(40, 'z') + "\n");
  EXPECT_EQ(v.droppedLines(), 2u);

  // Clearing also resets the dropped counters.
  u.clear();
  EXPECT_TRUE(u.empty());
  EXPECT_EQ(u.str(), "");
  EXPECT_EQ(u.droppedLines(), 0u);
  // Sizes are shown with one decimal in a binary unit: 13 << 20 bytes is 13.0 MiB and 1536 bytes
  // is 1.5 KiB; a single line takes the singular.
  EXPECT_EQ(droppedNote(70000, size_t{13} << 20), "… 70000 lines earlier not kept (13.0 MiB)");
  EXPECT_EQ(droppedNote(1, 1536), "… 1 line earlier not kept (1.5 KiB)");
}

TEST(WrapLineWithANSI, Cases) {
  struct Case {
    std::string name, line;
    int max;
    std::vector<std::string> want;
  } cases[] = {
      {"fits", "abc", 5, {"abc"}},
      {"plain split", "abcdefg", 3, {"abc", "def", "g"}},
      {"colours cost nothing and stay in place",
       "\x1b[31mabc\x1b[0mdef",
       3,
       {"\x1b[31mabc\x1b[0m", "def"}},
      {"wide character moves whole", "ab中", 3, {"ab", "中"}},
      {"combining mark stays on its letter", "abe\xcc\x81x", 3, {"abe\xcc\x81", "x"}},
      {"unterminated sequence runs to the end", "ab\x1b[31", 1, {"a", "b\x1b[31"}},
      {"a sequence ends at its final byte, letter or not",
       "\x1b[3~abcdef",
       3,
       {"\x1b[3~abc", "def"}},
      {"hyperlinks and titles cost nothing",
       "\x1b]8;;http://h/\x07"
       "ab\x1b]8;;\x1b\\cd",
       2,
       {"\x1b]8;;http://h/\x07"
        "ab\x1b]8;;\x1b\\",
        "cd"}},
      {"empty line", "", 4, {""}},
      {"width below one", "abc", 0, {"abc"}},
  };
  // Each case wraps by visible columns: a double-width character moves whole to the next row, a
  // combining mark stays with its letter, escape sequences take no columns up to their final byte,
  // and a width below one returns the line unsplit.
  for (const auto& c : cases) EXPECT_EQ(wrapLineWithANSI(c.line, c.max), c.want) << c.name;
}

}  // namespace
}  // namespace tovi::ui
