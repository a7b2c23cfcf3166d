/*
 * Checks TerminalContext. snapshot turns a list of shared blocks into a snapshot that holds only
 * command blocks, with colour codes removed, line endings made plain and the directory noted for
 * each id, and it reuses entries whose block did not change. resolve expands "?" or a leading
 * "about block N:" into the text sent with that block attached. nextBlockQuestion cycles the input
 * through such prompts.
 */
#include "ui/terminal_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tovi::ui {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Builds a command block that already holds its output and has finished with exitCode.
std::shared_ptr<Block> command(int id, const std::string& input, const std::string& output,
                               int exitCode) {
  auto b = std::make_shared<Block>(NewCommandBlock(id, "$ ", input));
  b->AppendOutput(output);
  b->MarkCompleted(exitCode);
  return b;
}

TEST(TerminalContext, SnapshotHoldsCleanedCommandBlocksAndCopiesOnlyWhatChanged) {
  TerminalContext tc;
  tc.noteDirectory(1, "/etc");
  std::vector<std::shared_ptr<Block>> blocks = {
      command(1, "ls --color", "\x1b[1;34mnginx\x1b[0m\r\n", 0),
      std::make_shared<Block>(NewAgentBlock(2, "what is nginx?")),
      std::make_shared<Block>(NewCommandBlock(3, "$ ", "tail -f log")),
  };
  blocks[2]->AppendOutput("line 1\n");
  auto first = tc.snapshot(blocks);
  ASSERT_EQ(first->Blocks.size(), 2u);  // the agent's own block is not repeated
  EXPECT_EQ(first->Blocks[0]->Command, "ls --color");
  // The colour escapes are dropped, and the CR LF ending becomes a single newline.
  EXPECT_EQ(first->Blocks[0]->Output, "nginx\n");
  EXPECT_EQ(first->Blocks[0]->Directory, "/etc");
  EXPECT_TRUE(first->Blocks[0]->Finished);
  EXPECT_FALSE(first->Blocks[1]->Finished);

  blocks[2]->AppendOutput("line 2\n");
  auto second = tc.snapshot(blocks);
  // The unchanged block comes back as the same shared entry, while the growing one is copied anew.
  EXPECT_EQ(second->Blocks[0], first->Blocks[0]);
  EXPECT_EQ(second->Blocks[1]->Output, "line 1\nline 2\n");
  // What was handed out before never changes under its reader.
  EXPECT_EQ(first->Blocks[1]->Output, "line 1\n");
}

TEST(TerminalContext, QuestionsAboutABlockAttachIt) {
  TerminalContext tc;
  auto failed = tc.snapshot({command(1, "uptime", "up 3 days\n", 0),
                             command(2, "make", "main.c:3: error: expected ';'\n", 2)});
  auto fine = tc.snapshot({command(4, "true", "", 0)});

  // Blocks are numbered from the newest command, so block 1 is make (id 2). "?" after a nonzero
  // exit expands to a question about that block, and after a successful one it is sent unchanged.
  auto why = TerminalContext::resolve("?", *failed);
  EXPECT_EQ(why.shown, "why did the last command fail?");
  EXPECT_THAT(why.sent, HasSubstr("[Attached: terminal block 1]\n$ make\nStatus: exit 2"));
  EXPECT_THAT(why.sent, HasSubstr("main.c:3: error: expected ';'"));
  EXPECT_EQ(TerminalContext::resolve("?", *fine).sent, "?");

  auto about = TerminalContext::resolve("About block 2: is that long?", *failed);
  EXPECT_EQ(about.shown, "About block 2: is that long?");
  EXPECT_THAT(about.sent, HasSubstr("[Attached: terminal block 2]\n$ uptime"));
  EXPECT_THAT(about.sent, Not(HasSubstr("make")));
  EXPECT_THAT(TerminalContext::resolve("about block 3: hm", *failed).error,
              HasSubstr("no command block 3"));
  // The phrase is recognised only at the start of the message, in either letter case.
  EXPECT_EQ(TerminalContext::resolve("what about block 2?", *failed).sent, "what about block 2?");
}

// The prompt steps through 1, 2 and 3 and then wraps to 1. Once the user types past it, or when
// there are no blocks, nothing is offered.
TEST(TerminalContext, HashKeyStepsToOlderBlocks) {
  struct Case {
    std::string input;
    size_t blocks;
    std::optional<std::string> next;
  };
  const Case cases[] = {
      {"", 3, "# about block 1: "},
      {"# about block 1: ", 3, "# about block 2: "},
      {"# about block 3: ", 3, "# about block 1: "},
      {"# about block 1: why", 3, std::nullopt},  // the user is typing: '#' is a character
      {"ls", 3, std::nullopt},
      {"", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TerminalContext::nextBlockQuestion(c.input, c.blocks), c.next) << c.input;
  }
}

}  // namespace
}  // namespace tovi::ui
