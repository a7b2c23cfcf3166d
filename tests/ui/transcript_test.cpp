// The transcript's blocks and the viewport built from them.
#include <gtest/gtest.h>

#include "ui/transcript.h"

namespace tovi::ui {
namespace {

// kMaxBlocks commands plus an info block added with false leave kMaxBlocks + 1 blocks. The next
// command trims the list back to kMaxBlocks, so two of the oldest blocks go and the newest stays
// last.
TEST(TranscriptTest, CommandsPushOutTheOldestBlocksInfoBlocksDoNot) {
  Transcript t;
  for (size_t i = 0; i < Transcript::kMaxBlocks; ++i) t.add(NewCommandBlock(t.nextID(), "$ ", "c"));
  t.add(NewInfoBlock(t.nextID(), "info"), false);
  EXPECT_EQ(t.blocks().size(), Transcript::kMaxBlocks + 1);
  t.add(NewCommandBlock(t.nextID(), "$ ", "last"));
  EXPECT_EQ(t.blocks().size(), Transcript::kMaxBlocks);
  EXPECT_EQ(t.blocks().back()->Input(), "last");
}

// refresh renders into the viewport every block the predicate does not hide and picks up output
// set since the previous refresh. With nullptr it hides nothing.
TEST(TranscriptTest, RefreshLeavesOutHiddenBlocksAndFollowsChanges) {
  Transcript t;
  t.viewport().setWidth(60);
  t.viewport().setHeight(20);
  auto shown = t.add(NewCommandBlock(t.nextID(), "$ ", "echo shown"));
  auto hidden = t.add(NewCommandBlock(t.nextID(), "$ ", "echo hidden"));
  auto hide = [&](const Block& b) { return b.ID() == hidden->ID(); };
  t.refresh(hide);
  EXPECT_NE(t.viewport().view().find("echo shown"), std::string::npos);
  EXPECT_EQ(t.viewport().view().find("echo hidden"), std::string::npos);
  shown->SetOutput("fresh output");
  t.refresh(hide);
  EXPECT_NE(t.viewport().view().find("fresh output"), std::string::npos) << "a changed block";
  t.refresh(nullptr);
  EXPECT_NE(t.viewport().view().find("echo hidden"), std::string::npos);
}

}  // namespace
}  // namespace tovi::ui
