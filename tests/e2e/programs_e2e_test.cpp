// Programs that take the terminal, nested shells, profiles that print or replace the shell,
// and prompts of any shape, through a real terminal.
#include <signal.h>

#include <fstream>
#include <regex>
#include <thread>

#include "e2e/tovi_fixture.h"

namespace tovi::e2e {
namespace {

namespace fs = std::filesystem;

// nano answers the resize it gets as it takes the terminal by leaving and re-entering
// the alternate screen at once: a redraw, after which it must still have the keys.
TEST_F(ToviTest, NanoEditsSavesAndReturnsToThePrompt) {
  start();
  ASSERT_TRUE(waitIdle());
  run("nano notes.txt");
  ASSERT_TRUE(waitFor("GNU nano"));
  std::this_thread::sleep_for(300ms);  // past the resize and nano's redraw
  h->type("typed in nano");
  ASSERT_TRUE(waitFor("typed in nano"));
  EXPECT_EQ(screen().find("Command Mode"), std::string::npos) << "nano owns the screen";
  h->key("ctrl+o");  // Write Out
  ASSERT_TRUE(waitFor("File Name to Write"));
  h->key("enter");
  EXPECT_TRUE(waitFor("Wrote 1 line"));
  h->key("ctrl+x");  // Exit
  EXPECT_TRUE(waitFor("$ nano notes.txt\n  [OK]"));
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(readFile(dir / "notes.txt"), "typed in nano\n");
  run("echo after-nano");
  EXPECT_TRUE(waitFor("  after-nano\n  [OK]")) << "the line went to the shell, not the file";
  EXPECT_EQ(readFile(dir / "notes.txt"), "typed in nano\n");
}

// A shell escape leaves the alternate screen while the editor still runs: its output shows,
// and Enter goes back to the editor rather than to tovi's prompt.
TEST_F(ToviTest, AShellEscapeFromTheEditorReturnsToIt) {
  std::ofstream(dir / "escape-marker.txt") << "x\n";
  start();
  ASSERT_TRUE(waitIdle());
  run("vi notes.txt");
  ASSERT_TRUE(waitFor("~"));
  std::this_thread::sleep_for(300ms);
  h->type(":!ls");
  h->key("enter");
  ASSERT_TRUE(waitFor("escape-marker.txt"));
  EXPECT_TRUE(waitFor("ENTER"));
  EXPECT_EQ(screen().find("Command Mode"), std::string::npos) << "the editor still runs";
  h->key("enter");
  ASSERT_TRUE(waitFor("~"));
  h->type("itext after the escape");
  h->key("esc");
  h->type(":wq");
  h->key("enter");
  EXPECT_TRUE(waitFor("$ vi notes.txt\n  [OK]"));
  EXPECT_EQ(readFile(dir / "notes.txt"), "text after the escape\n");
}

// What a command prints right after its program's screen is in the block, every time.
TEST_F(ToviTest, OutputAfterTheEditorsScreenIsKept) {
  start();
  ASSERT_TRUE(waitIdle());
  for (int i = 0; i < 4; ++i) {
    std::string marker = "STATUS" + std::to_string(i) + "=";
    run("vi -c cq; echo " + marker + "$?");
    EXPECT_TRUE(waitFor("$ vi -c cq; echo " + marker + "$?\n  " + marker + "1\n  [OK]")) << i;
    ASSERT_TRUE(waitIdle());
  }
}

TEST_F(ToviTest, ANestedShellHasItsOwnDirectoryAndExitReturnsToTheOuterOne) {
  fs::create_directory(dir / "inner");
  std::ofstream(dir / "inner" / "only-inside.txt") << "inside\n";
  start();
  ASSERT_TRUE(waitIdle());
  run("bash");
  ASSERT_TRUE(waitFor("$ bash\n  [OK]"));
  ASSERT_TRUE(waitIdle());
  run("cd inner");
  ASSERT_TRUE(waitFor("$ cd inner\n  [OK]"));
  EXPECT_TRUE(waitFor("📁 ~/inner")) << "the nested shell's directory";
  h->type("cat only-in");
  h->key("tab");
  EXPECT_TRUE(waitFor("┃ cat only-inside.txt")) << "completion in the nested shell's directory";
  h->key("enter");
  EXPECT_TRUE(waitFor("  inside\n  [OK]"));
  ASSERT_TRUE(waitIdle());
  run("exit");
  ASSERT_TRUE(waitFor("$ exit\n  exit\n  [OK]"));
  EXPECT_FALSE(h->waitForExit(500ms).has_value()) << "the outer shell still runs";
  EXPECT_TRUE(waitFor("📁 ~\n")) << "the outer shell's directory is back";
  run("pwd");
  EXPECT_TRUE(waitFor("  " + dir.string() + "\n  [OK]"));
  run("exit");
  EXPECT_TRUE(h->waitForExit(20s).has_value()) << "the outer shell's exit ends tovi";
}

// A job in the background keeps the terminal open after its shell exited; tovi goes with
// the shell, and the job gets the hangup a closing terminal sends.
TEST_F(ToviTest, ExitWithABackgroundJobEndsToviAndHangsUpTheJob) {
  start();
  ASSERT_TRUE(waitIdle());
  run("sleep 300 & echo job=$!");
  ASSERT_TRUE(waitFor("\n  job="));
  std::smatch m;
  std::string s = screen();
  ASSERT_TRUE(std::regex_search(s, m, std::regex("job=([0-9]+)"))) << s;
  pid_t job = static_cast<pid_t>(std::stol(m[1]));
  ASSERT_TRUE(waitIdle());
  run("exit");
  EXPECT_TRUE(h->waitForExit(10s).has_value()) << screen();
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = ::kill(job, 0) != 0;
    if (!gone) std::this_thread::sleep_for(25ms);
  }
  EXPECT_TRUE(gone) << "the background job outlived its session";
  if (!gone) ::kill(job, SIGKILL);
}

TEST_F(ToviTest, AProfileThatReplacesTheShellIsReportedAndTheTerminalStaysUsable) {
  std::ofstream(dir / ".bash_profile") << "exec /bin/sh\n";
  start({}, 160, 30);
  EXPECT_TRUE(
      waitFor("the login shell did not accept tovi's hooks: the profile replaced bash with", 15s));
  EXPECT_TRUE(waitFor("commands run in REPL mode"));
  h->type("echo from-$((6*7))");
  h->key("enter");
  EXPECT_TRUE(waitFor("from-42")) << "the shell reads what is typed";
  h->type("exit");
  h->key("enter");
  EXPECT_TRUE(h->waitForExit(20s).has_value());
}

TEST_F(ToviTest, PromptsOfAnyShapeWorkThroughExecBash) {
  for (const char* ps1 : {"❯ ", "first-line-of-prompt \\w\\n❯ "}) {
    SCOPED_TRACE(ps1);
    std::ofstream(dir / ".bash_profile") << ". ~/.bashrc\n";
    std::ofstream(dir / ".bashrc") << "PS1='" << ps1 << "'\n";
    start();
    ASSERT_TRUE(waitIdle());
    run("echo one");
    ASSERT_TRUE(waitFor("  one\n  [OK]"));
    ASSERT_TRUE(waitIdle());
    run("exec bash");
    ASSERT_TRUE(waitFor("$ exec bash\n  [OK]"));
    ASSERT_TRUE(waitIdle());
    run("echo two");
    EXPECT_TRUE(waitFor("  two\n  [OK]"));
    ASSERT_TRUE(waitIdle());
    run("source ~/.bashrc");
    EXPECT_TRUE(waitFor("$ source ~/.bashrc\n  [OK]"));
    ASSERT_TRUE(waitIdle());
    run("echo three");
    EXPECT_TRUE(waitFor("  three\n  [OK]"));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(screen().find("first-line-of-prompt"), std::string::npos)
        << "a prompt's first line is no output";
    run("exit");
    ASSERT_TRUE(h->waitForExit(20s).has_value());
  }
}

TEST_F(ToviTest, WhatTheProfilePrintsIsShownInAnInfoBlock) {
  std::ofstream(dir / ".bash_profile") << "echo '/var is 97% full'\n";
  start();
  ASSERT_TRUE(waitIdle());
  EXPECT_TRUE(waitFor("/var is 97% full"));
  run("echo later");
  EXPECT_TRUE(waitFor("  later\n  [OK]"));
  std::string s = screen();
  EXPECT_EQ(s.find("__zodar"), std::string::npos) << s;
  EXPECT_EQ(s.find("PROMPT_COMMAND"), std::string::npos) << s;
}

}  // namespace
}  // namespace tovi::e2e
