// The prompt as an operator uses it: what a typed line means, Ctrl+C and quitting, the
// line check, completion, history search, the debug log and how output lines look.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "e2e/tovi_fixture.h"

namespace tovi::e2e {
namespace {

namespace fs = std::filesystem;

TEST_F(ToviTest, ALineStartingWithAPathRunsInTheShell) {
  start();
  ASSERT_TRUE(waitIdle());
  run("/usr/bin/echo hi");
  EXPECT_TRUE(waitFor("$ /usr/bin/echo hi\n  hi\n  [OK]"));
  ASSERT_TRUE(waitIdle());
  run("/HELP");
  EXPECT_TRUE(waitFor("Available Commands:")) << "slash commands are still known";
}

TEST_F(ToviTest, CtrlCClearsATypedLineAndKeepsRunning) {
  start();
  ASSERT_TRUE(waitIdle());
  h->type("echo half-typed");
  ASSERT_TRUE(waitFor("┃ echo half-typed"));
  h->key("ctrl+c");
  for (int i = 0; i < 100 && screen().find("half-typed") != std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(screen().find("half-typed"), std::string::npos) << screen();
  EXPECT_FALSE(h->waitForExit(200ms).has_value());
  run("echo alive");
  EXPECT_TRUE(waitFor("  alive\n  [OK]"));
}

TEST_F(ToviTest, QuittingWithAStoppedJobAsksFirst) {
  start();
  ASSERT_TRUE(waitIdle());
  run("sleep 60");
  ASSERT_TRUE(waitForShellChild("sleep"));
  // Ctrl+Z reaches a command once it runs on its own screen.
  ASSERT_TRUE(waitFor("Running... | Ctrl+D: Exit | Ctrl+C: Interrupt"));
  h->key("ctrl+z");
  ASSERT_TRUE(waitFor("Stopped"));
  ASSERT_TRUE(waitIdle());
  h->key("ctrl+c");
  ASSERT_TRUE(waitFor("There is 1 job in this shell. Quit anyway? y/n"));
  h->type("n");
  ASSERT_TRUE(waitIdle());
  EXPECT_FALSE(h->waitForExit(200ms).has_value());
  h->key("ctrl+c");
  ASSERT_TRUE(waitFor("Quit anyway? y/n"));
  h->type("y");
  EXPECT_TRUE(h->waitForExit(20s).has_value());
}

TEST_F(ToviTest, ExitGoesToBashWhichEndsTovi) {
  start();
  ASSERT_TRUE(waitIdle());
  run("exit");
  EXPECT_TRUE(h->waitForExit(20s).has_value()) << screen();
}

TEST_F(ToviTest, TheDefaultDebugLogIsPerUser) {
  passLog = false;
  env = {"XDG_STATE_HOME=" + (dir / "state").string()};
  logPath = (dir / "state" / "tovi" / "debug.log").string();
  start();
  ASSERT_TRUE(waitIdle());
  run("echo logged");
  ASSERT_TRUE(waitFor("  logged"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "state" / "tovi").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(logPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(log().find("Executing command"), std::string::npos);
}

// A log left by someone else where the default would go (or any default that cannot be
// opened) never stops the program.
TEST_F(ToviTest, ADefaultLogOwnedByAnotherUserStillStarts) {
  fs::create_directories(dir / "state" / "tovi");
  fs::path theirs = dir / "state" / "tovi" / "debug.log";
  std::ofstream(theirs) << "someone else's\n";
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  } else {
    fs::remove(theirs);
    fs::create_directory(theirs);  // unwritable as a file for anyone
  }
  passLog = false;
  env = {"XDG_STATE_HOME=" + (dir / "state").string()};
  start();
  ASSERT_TRUE(waitIdle());
  run("echo started");
  EXPECT_TRUE(waitFor("  started\n  [OK]"));
}

TEST_F(ToviTest, APasswordTypedIntoReadIsNotLogged) {
  start();
  ASSERT_TRUE(waitIdle());
  run("read -rs pw; echo got ${#pw} characters");
  ASSERT_TRUE(waitFor("Running... | Ctrl+C: Interrupt"));
  // read turns echo off once it runs; a terminal would echo what comes before that too.
  std::this_thread::sleep_for(300ms);
  h->type("hunter2pw");
  h->key("enter");
  ASSERT_TRUE(waitFor("got 9 characters"));
  std::string all = log();
  EXPECT_EQ(all.find("hunter2pw"), std::string::npos);
  EXPECT_EQ(all.find("\"h\""), std::string::npos);
  EXPECT_NE(all.find("Forwarded 1 key to running command"), std::string::npos);
}

TEST_F(ToviTest, CommentsAndCasePatternsDoNotKeepALineOpen) {
  std::ofstream(dir / "afile") << "x";
  start();
  ASSERT_TRUE(waitIdle());
  run("ls # don't");
  EXPECT_TRUE(waitFor("$ ls # don't\n  afile"));
  ASSERT_TRUE(waitIdle());
  run("case a in a) echo matched;; esac");
  EXPECT_TRUE(waitFor("  matched\n  [OK]"));
  ASSERT_TRUE(waitIdle());
  run("echo )");
  EXPECT_TRUE(waitFor("unmatched ) bracket: Enter adds a line, Alt+Enter runs it anyway"));
  h->type("\x1b\r");  // Alt+Enter
  EXPECT_TRUE(waitFor("syntax error")) << "bash has the last word on the line";
}

TEST_F(ToviTest, TabCompletesANameWithABlankToAWorkingCommand) {
  std::ofstream(dir / "my file.txt") << "inside-the-file\n";
  fs::create_directory(dir / "sub dir");
  start();
  ASSERT_TRUE(waitIdle());
  h->type("cat my");
  ASSERT_TRUE(waitFor("┃ cat my"));
  h->key("tab");
  ASSERT_TRUE(waitFor("┃ cat my\\ file.txt"));
  h->key("enter");
  EXPECT_TRUE(waitFor("  inside-the-file\n  [OK]"));
  ASSERT_TRUE(waitIdle());
  h->type("cd sub\\ ");
  h->key("tab");
  EXPECT_TRUE(waitFor("┃ cd sub\\ dir/"));
}

TEST_F(ToviTest, CtrlRFindsAnEntryFromTheShellsHistoryFile) {
  std::ofstream(dir / ".bash_history") << "echo from-history-42\nls\n";
  start();
  ASSERT_TRUE(waitIdle());
  h->key("ctrl+r");
  h->type("history-4");
  ASSERT_TRUE(waitFor("(reverse-i-search)`history-4'"));
  ASSERT_TRUE(waitFor("┃ echo from-history-42"));
  h->key("enter");
  ASSERT_TRUE(waitIdle());
  h->key("enter");
  EXPECT_TRUE(waitFor("  from-history-42\n  [OK]"));
}

TEST_F(ToviTest, ACarriageReturnProgressLineCollapses) {
  std::ofstream(dir / "progress.sh") << "printf 'step 10%%\\rstep 55%%\\rstep 100%%\\n'\n";
  start();
  ASSERT_TRUE(waitIdle());
  run("bash progress.sh");
  ASSERT_TRUE(waitFor("  step 100%\n  [OK]"));
  EXPECT_EQ(screen().find("step 10%\n"), std::string::npos) << screen();
  EXPECT_EQ(screen().find("step 55%"), std::string::npos) << screen();
}

// Past the interactive threshold the command runs on its own screen; its block still
// keeps every line, not only the last screen.
TEST_F(ToviTest, ALongRunningCommandKeepsAllItsOutput) {
  start({}, 100, 30);
  ASSERT_TRUE(waitIdle());
  run("sleep 1; seq 1 300");
  ASSERT_TRUE(waitFor("  300\n  [OK]"));
  std::string all = log();
  size_t at = all.rfind("Transferred ");
  ASSERT_NE(at, std::string::npos);
  // seq 1 300 prints 1092 bytes; the last line feed is trimmed.
  EXPECT_EQ(all.substr(at, 50).find("Transferred 1091 bytes"), 0u) << all.substr(at, 80);
  ASSERT_TRUE(waitIdle());
  for (int i = 0; i < 15 && screen().find("\n  1\n  2\n  3\n") == std::string::npos; ++i) {
    h->key("pgup");
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(screen().find("\n  1\n  2\n  3\n"), std::string::npos) << screen();
}

// A command that prints nothing leaves the transcript and its own line on the screen,
// before and after it moves to its own screen.
TEST_F(ToviTest, ASilentCommandKeepsTheTranscriptAndItsLineInView) {
  start({}, 100, 30);
  ASSERT_TRUE(waitIdle());
  run("echo before-it");
  ASSERT_TRUE(waitFor("  before-it\n  [OK]"));
  ASSERT_TRUE(waitIdle());
  run("sleep 3");
  ASSERT_TRUE(waitFor("Running..."));
  std::this_thread::sleep_for(1s);  // past the move to its own screen
  std::string s = screen();
  EXPECT_NE(s.find("Ctrl+D: Exit"), std::string::npos) << s;
  EXPECT_NE(s.find("  before-it\n"), std::string::npos) << s;
  EXPECT_NE(s.find("sleep 3\n"), std::string::npos) << s;
}

// find over a tree of several hundred matches, slow enough to run on its own screen:
// the block keeps every path, the first as well as the last.
TEST_F(ToviTest, AFindOfSeveralHundredLinesKeepsEveryLine) {
  size_t bytes = 0;
  for (int d = 0; d < 20; ++d) {
    fs::path sub = dir / "etc" / ("d" + std::to_string(d));
    fs::create_directories(sub);
    for (int f = 0; f < 30; ++f) {
      std::string name = "f" + std::to_string(f) + ".conf";
      std::ofstream(sub / name) << "x";
      bytes += ("etc/d" + std::to_string(d) + "/" + name + "\n").size();
    }
  }
  start({}, 100, 30);
  ASSERT_TRUE(waitIdle());
  run("sleep 1; find etc -name '*.conf' | LC_ALL=C sort");
  ASSERT_TRUE(waitFor("  etc/d9/f9.conf\n  [OK]"));
  std::string all = log();
  size_t at = all.rfind("Transferred ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(all.substr(at, 50).find(fmt::format("Transferred {} bytes", bytes - 1)), 0u)
      << all.substr(at, 80);
  ASSERT_TRUE(waitIdle());
  for (int i = 0; i < 40 && screen().find("\n  etc/d0/f0.conf\n") == std::string::npos; ++i) {
    h->key("pgup");
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(screen().find("\n  etc/d0/f0.conf\n  etc/d0/f1.conf\n"), std::string::npos)
      << screen();
}

TEST_F(ToviTest, SelectionModeCopiesTheLastOutputThroughTheTerminal) {
  start();
  ASSERT_TRUE(waitIdle());
  run("echo copy-me");
  ASSERT_TRUE(waitFor("  copy-me\n  [OK]"));
  ASSERT_TRUE(waitIdle());
  h->key("ctrl+s");
  ASSERT_TRUE(waitFor("Selection Mode"));
  h->key("ctrl+y");
  EXPECT_TRUE(waitFor("Copied 1 line of echo copy-me to the clipboard"));
  EXPECT_NE(h->rawOutput().find("\x1b]52;c;Y29weS1tZQ==\a"), std::string::npos);
}

}  // namespace
}  // namespace tovi::e2e
