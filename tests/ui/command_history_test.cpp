// Browsing the typed commands with Up and Down.
#include <gtest/gtest.h>

#include "ui/command_history.h"

namespace tovi::ui {
namespace {

TEST(CommandHistoryTest, KeepsTrimmedDistinctEntriesWithinTheLimit) {
  CommandHistory h(3);
  EXPECT_TRUE(h.add("  ls  "));
  EXPECT_FALSE(h.add("ls")) << "a repeat of the newest entry";
  EXPECT_FALSE(h.add("   "));
  for (const char* c : {"a", "b", "c"}) EXPECT_TRUE(h.add(c));
  EXPECT_EQ(h.entries(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(CommandHistoryTest, UpAndDownWalkTheEntriesAndGiveBackTheDraft) {
  CommandHistory h;
  EXPECT_EQ(h.up("draft"), std::nullopt) << "nothing to browse";
  h.add("first");
  h.add("second");
  EXPECT_EQ(h.up("draft"), "second");
  EXPECT_EQ(h.up("ignored"), "first");
  EXPECT_EQ(h.up("ignored"), std::nullopt) << "the oldest entry stays";
  EXPECT_EQ(h.down(), "second");
  EXPECT_EQ(h.down(), "draft");
  EXPECT_EQ(h.index(), -1);
  EXPECT_EQ(h.down(), std::nullopt);
  h.up("new draft");
  h.resetNavigation();
  EXPECT_EQ(h.up("other"), "second");
}

}  // namespace
}  // namespace tovi::ui
