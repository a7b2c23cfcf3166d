// Shell commands as blocks, typed through a real terminal.
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "e2e/tovi_fixture.h"

namespace tovi::e2e {
namespace {

namespace fs = std::filesystem;

TEST_F(ToviTest, CommandsBecomeBlocksWithTheirStatus) {
  start();
  ASSERT_TRUE(waitIdle());
  run("echo hello");
  ASSERT_TRUE(waitFor("$ echo hello"));
  EXPECT_TRUE(waitFor("  hello\n  [OK]"));
  ASSERT_TRUE(waitIdle());
  run("false");
  EXPECT_TRUE(waitFor("[ERR] exit code: 1"));
  ASSERT_TRUE(waitIdle());
  run("true");
  EXPECT_TRUE(waitFor("$ true\n  [OK]")) << "a command without output completes empty";
}

TEST_F(ToviTest, UnclosedQuoteContinuesOnTheNextLine) {
  start();
  ASSERT_TRUE(waitIdle());
  run("echo \"one");
  ASSERT_TRUE(waitFor("┃ echo \"one\n┃"));
  run("two\"");
  EXPECT_TRUE(waitFor("  one\n  two\n  [OK]"));
}

TEST_F(ToviTest, WorkingDirectoryLineFollowsTheShell) {
  start();
  ASSERT_TRUE(waitIdle());
  EXPECT_TRUE(waitFor("📁 ~"));
  fs::create_directory(dir / "sub");
  run("cd sub");
  EXPECT_TRUE(waitFor("📁 ~/sub"));
  run("cd /tmp");
  EXPECT_TRUE(waitFor("📁 /tmp"));
}

TEST_F(ToviTest, HistoryBrowsing) {
  start();
  ASSERT_TRUE(waitIdle());
  run("echo first");
  ASSERT_TRUE(waitFor("  first"));
  run("echo second");
  ASSERT_TRUE(waitFor("  second"));
  ASSERT_TRUE(waitIdle());
  h->type("draft");
  ASSERT_TRUE(waitFor("┃ draft"));
  h->key("up");
  EXPECT_TRUE(waitFor("┃ echo second"));
  h->key("up");
  EXPECT_TRUE(waitFor("┃ echo first"));
  h->key("down");
  EXPECT_TRUE(waitFor("┃ echo second"));
  h->key("down");
  EXPECT_TRUE(waitFor("┃ draft"));
}

TEST_F(ToviTest, TranscriptKeysNeverEditTheTypedLine) {
  start();
  ASSERT_TRUE(waitIdle());
  h->type("echo ab");
  ASSERT_TRUE(waitFor("┃ echo ab"));
  // Ctrl+A toggles the mode, not the cursor to the start of the line; Ctrl+K scrolls,
  // it does not cut the rest of the line; End moves the transcript, not the cursor.
  h->key("ctrl+a");
  ASSERT_TRUE(waitFor("Agent Mode"));
  h->key("left");
  h->key("ctrl+k");
  h->key("ctrl+a");
  ASSERT_TRUE(waitIdle());
  h->key("end");
  h->type("c");
  run("");
  EXPECT_TRUE(waitFor("  acb\n  [OK]")) << screen();
}

TEST_F(ToviTest, TabCompletesCommandsAndListsFiles) {
  fs::create_directory(dir / "bin");
  for (const char* name : {"alpha-one", "alpha-two"}) std::ofstream(dir / name) << "x";
  start();
  ASSERT_TRUE(waitIdle());
  h->type("compge");
  ASSERT_TRUE(waitFor("┃ compge"));
  h->key("tab");
  EXPECT_TRUE(waitFor("┃ compgen"));
  h->key("ctrl+u");
  h->type("cat al");
  ASSERT_TRUE(waitFor("┃ cat al"));
  h->key("tab");
  // Both names in one info block, in the order the directory lists them.
  EXPECT_TRUE(waitForAny({"alpha-one  alpha-two", "alpha-two  alpha-one"}));
  EXPECT_TRUE(waitFor("┃ cat alpha-"));
}

TEST_F(ToviTest, TabOnShellSyntaxRunsNothing) {
  start();
  ASSERT_TRUE(waitIdle());
  h->type("cat $(touch PWNED)");
  ASSERT_TRUE(waitFor("┃ cat $(touch PWNED)"));
  h->key("tab");
  h->key("ctrl+u");
  run("echo checked");
  ASSERT_TRUE(waitFor("  checked"));
  EXPECT_FALSE(fs::exists(dir / "PWNED"));
}

TEST_F(ToviTest, SlashCommands) {
  start();
  ASSERT_TRUE(waitIdle());
  run("/help");
  EXPECT_TRUE(waitFor("Available Commands:"));
  EXPECT_TRUE(waitFor("/exit               - Exit the application"));
  run("/clear");
  ASSERT_TRUE(h->waitFor(kCommandStatus, 20s));
  for (int i = 0; i < 100 && screen().find("Available Commands:") != std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(screen().find("Available Commands:"), std::string::npos);
  // Not a known command: a path for the shell to run.
  run("/FOO bar");
  EXPECT_TRUE(waitFor("/FOO: No such file or directory"));
}

TEST_F(ToviTest, CtrlCInterruptsARunningCommandWithoutQuitting) {
  start();
  ASSERT_TRUE(waitIdle());
  run("sleep 30");
  ASSERT_TRUE(waitFor("Running... | Ctrl+C: Interrupt"));
  // The start signal comes from bash just before it runs the program; the interrupt must
  // reach sleep itself.
  ASSERT_TRUE(waitForShellChild("sleep"));
  h->key("ctrl+c");
  EXPECT_TRUE(waitFor("[ERR] exit code: 130"));
  ASSERT_TRUE(waitIdle());
  run("echo still here");
  EXPECT_TRUE(waitFor("  still here"));
  EXPECT_FALSE(h->waitForExit(100ms).has_value());
}

}  // namespace
}  // namespace tovi::e2e
