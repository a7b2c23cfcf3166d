// The shell session through a real terminal: commands typed while the shell starts, and
// a shell whose hooks were tampered with.
#include <fstream>

#include "e2e/tovi_fixture.h"

namespace tovi::e2e {
namespace {

TEST_F(ToviTest, CommandsTypedWhileASlowLoginProfileRunsAreKeptAndRunInOrder) {
  std::ofstream(dir / ".bash_profile") << "sleep 4\n";
  start();
  ASSERT_TRUE(waitIdle());
  run("echo first");
  ASSERT_TRUE(waitFor("Running... | Ctrl+C: Interrupt"));
  // Typed while the first command is still held for the shell: shown as typed, then
  // queued behind it.
  h->type("echo second");
  EXPECT_TRUE(waitFor("┃ echo second")) << screen();
  h->key("enter");
  EXPECT_TRUE(waitFor("$ echo first\n  first\n  [OK]", 30s)) << screen();
  EXPECT_TRUE(waitFor("$ echo second\n  second\n  [OK]")) << screen();
  ASSERT_TRUE(waitIdle());
  std::string s = screen();
  EXPECT_LT(s.find("$ echo first"), s.find("$ echo second")) << s;
  EXPECT_NE(log().find("Executing command: \"echo second\""), std::string::npos);
}

TEST_F(ToviTest, ALongCommandAfterTheTrapWasRemovedStillBecomesInteractive) {
  start();
  ASSERT_TRUE(waitIdle());
  run("trap - DEBUG");
  ASSERT_TRUE(waitFor("$ trap - DEBUG\n  [OK]"));
  ASSERT_TRUE(waitIdle());
  run("sleep 3");
  EXPECT_TRUE(waitFor("Running... | Ctrl+D: Exit | Ctrl+C: Interrupt")) << screen();
  EXPECT_TRUE(waitFor("$ sleep 3\n  [OK]")) << screen();
  ASSERT_TRUE(waitIdle());
  run("echo still-here");
  EXPECT_TRUE(waitFor("$ echo still-here\n  still-here\n  [OK]")) << screen();
}

}  // namespace
}  // namespace tovi::e2e
