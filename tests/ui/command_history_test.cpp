// Browsing the typed commands with Up and Down.
#include <gtest/gtest.h>

#include "ui/command_history.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace tovi::ui {
namespace {

// With a limit of 3, entries are trimmed, a repeat of the newest entry and a blank one are
// refused, and adding a, b and c pushes out "ls" as the oldest.
TEST(CommandHistoryTest, KeepsTrimmedDistinctEntriesWithinTheLimit) {
  CommandHistory h(3);
  EXPECT_TRUE(h.add("  ls  "));
  EXPECT_FALSE(h.add("ls")) << "a repeat of the newest entry";
  EXPECT_FALSE(h.add("   "));
  for (const char* c : {"a", "b", "c"}) EXPECT_TRUE(h.add(c));
  EXPECT_EQ(h.entries(), (std::vector<std::string>{"a", "b", "c"}));
}

// The first up keeps the draft it is given and later arguments are ignored; walking down past the
// newest entry returns the draft and sets the index back to -1.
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
  // Resetting forgets the position, so the next up starts again from the newest entry.
  h.resetNavigation();
  EXPECT_EQ(h.up("other"), "second");
}

// The search runs from the newest entry back to the first one containing the query; a longer query
// goes on from the current match, and a shorter one starts again from the newest.
TEST(CommandHistoryTest, ReverseSearchFindsNewestFirstThenOlder) {
  CommandHistory h;
  for (const char* c : {"git status", "ls -l", "git log", "make"}) h.add(c);
  h.startSearch("draft");
  EXPECT_TRUE(h.searching());
  EXPECT_EQ(h.match(), std::nullopt) << "an empty query finds nothing yet";
  h.searchAppend("gi");
  EXPECT_EQ(h.match(), "git log");
  h.searchAppend("t s");
  EXPECT_EQ(h.match(), "git status") << "a longer query moves on to an older entry";
  h.searchBackspace();
  h.searchBackspace();
  EXPECT_EQ(h.query(), "git");
  EXPECT_EQ(h.match(), "git log") << "a shorter query starts again from the newest";
  h.searchOlder();
  EXPECT_EQ(h.match(), "git status");
  h.searchOlder();
  EXPECT_EQ(h.match(), "git status") << "no older one: the match stays";
  // Accepting returns the match; when nothing matches, or on cancel, the draft saved by
  // startSearch comes back.
  EXPECT_EQ(h.endSearch(true), "git status");
  EXPECT_FALSE(h.searching());

  h.startSearch("draft");
  h.searchAppend("zzz");
  EXPECT_EQ(h.match(), std::nullopt);
  EXPECT_EQ(h.endSearch(true), "draft") << "nothing found: the editor keeps its text";
  h.startSearch("draft");
  h.searchAppend("make");
  EXPECT_EQ(h.endSearch(false), "draft") << "cancel";
}

TEST(CommandHistoryTest, TheShellsHistoryComesFirst) {
  CommandHistory h(3);
  h.add("typed");
  // Preloaded shell entries go before the typed ones; repeats and blanks are then removed and the
  // limit of 3 drops the oldest, so one, two, three, typed becomes two, three, typed.
  h.preload({"one", "two", "two", "  ", "three"});
  EXPECT_EQ(h.entries(), (std::vector<std::string>{"two", "three", "typed"}))
      << "repeats and blanks go, and the oldest beyond the limit";
  EXPECT_EQ(h.up(""), "typed");
  EXPECT_EQ(h.up(""), "three");
}

TEST(CommandHistoryTest, ReadsTheLastEntriesOfAHistoryFile) {
  // The process id keeps this file apart from other test runs going on at the same time.
  std::string path = ::testing::TempDir() + "tovi-history-" + std::to_string(::getpid());
  {
    std::ofstream out(path);
    // Timestamp lines and blank lines are skipped and a trailing carriage return is removed, but
    // other lines starting with a hash stay: ls, cd /tmp, the comment and five echoes make 8
    // entries.
    out << "#1700000000\nls\r\n#1700000001\ncd /tmp\n\n# a comment\n";
    for (int i = 0; i < 5; ++i) out << "echo " << i << "\n";
  }
  // A limit keeps the last entries of the file.
  EXPECT_EQ(readHistoryFile(path, 3), (std::vector<std::string>{"echo 2", "echo 3", "echo 4"}));
  auto all = readHistoryFile(path);
  ASSERT_EQ(all.size(), 8u);
  EXPECT_EQ(all[0], "ls");
  EXPECT_EQ(all[2], "# a comment");
  // A missing file and an empty file both give nothing.
  EXPECT_TRUE(readHistoryFile(path + ".missing").empty());
  EXPECT_TRUE(readHistoryFile("/dev/null").empty());
  std::remove(path.c_str());
}

}  // namespace
}  // namespace tovi::ui
