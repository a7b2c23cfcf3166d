/*
 * End-to-end checks of ScreenHarness with real shells on a pseudo-terminal. Each test starts a
 * program through run() and waits until text appears on the screen instead of sleeping. It then
 * checks rows, the cursor, raw output or the exit status. Together the tests cover the size and
 * environment the program sees, typed bytes and named keys, the alternate screen, answered queries
 * and cleanup by the destructor.
 */
#include "support/screen_harness.h"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

namespace tovi::testing {
namespace {

using namespace std::chrono_literals;
// Waits return as soon as their text appears, so this generous bound only costs time when a test
// fails.
constexpr auto kBound = 30s;

std::unique_ptr<ScreenHarness> run(std::vector<std::string> args, int cols = 80, int rows = 24,
                                   std::vector<std::string> extraEnv = {}) {
  ScreenOptions opts;
  opts.args = std::move(args);
  opts.cols = cols;
  opts.rows = rows;
  opts.extraEnv = std::move(extraEnv);
  opts.extraEnv.push_back("PS1=$ ");
  auto h = ScreenHarness::start(opts);
  // On failure the error is reported and nullptr returned, so each caller's ASSERT_TRUE(h) stops
  // the test before any dereference.
  EXPECT_TRUE(h.ok()) << h.error().message();
  return h.ok() ? std::move(h.value()) : nullptr;
}

TEST(ScreenHarnessTest, ProgramSeesTheSizeTheEnvironmentAndResizes) {
  auto h = run({"sh", "-c",
                "echo \"$TERM $FOO $(stty size)\"; trap 'echo \"GOT $(stty size)\"' WINCH; "
                "echo READY; while :; do sleep 0.1; done"},
               40, 10, {"FOO=bar"});
  ASSERT_TRUE(h);
  ASSERT_TRUE(h->waitFor("READY", kBound)) << h->screenText();
  // stty size prints rows before columns, so a 40x10 start reads "10 40"; TERM is the harness
  // default because nothing here sets it.
  EXPECT_EQ(h->rowText(0), "xterm-256color bar 10 40");
  ASSERT_TRUE(h->resize(50, 12));
  EXPECT_TRUE(h->waitFor("GOT 12 50", kBound)) << h->screenText();
}

TEST(ScreenHarnessTest, TypedTextAndNamedKeysReachBash) {
  auto h = run({"bash", "--norc", "--noprofile", "-i"});
  ASSERT_TRUE(h);
  ASSERT_TRUE(h->waitFor("$", kBound)) << h->screenText();
  // The job prints only once it is the terminal's foreground job, so ^C reaches it.
  ASSERT_TRUE(h->type("sh -c 'echo S$((1))T; exec sleep 1000'"));
  ASSERT_TRUE(h->key("enter"));
  ASSERT_TRUE(h->waitFor("S1T", kBound)) << h->screenText();
  // Input typed ahead of the interrupt's handling may be flushed: wait for the prompt.
  ASSERT_TRUE(h->key("ctrl+c"));
  ASSERT_TRUE(h->waitFor("^C\n$", kBound)) << h->screenText();
  ASSERT_TRUE(h->type("echo U$((1+1))V"));
  ASSERT_TRUE(h->key("enter"));
  // Editing keys need readline back at its prompt: before that the terminal driver
  // would echo them as text.
  ASSERT_TRUE(h->waitFor("\nU2V\n$", kBound)) << h->screenText();
  // up recalls "echo U$((1+1))V", backspace drops the V and W replaces it, so the rerun prints
  // U2W.
  ASSERT_TRUE(h->key("up"));
  ASSERT_TRUE(h->key("backspace"));
  ASSERT_TRUE(h->type("W"));
  ASSERT_TRUE(h->key("enter"));
  EXPECT_TRUE(h->waitFor("\nU2W", kBound)) << h->screenText();
  EXPECT_FALSE(h->key("no-such-key"));
  EXPECT_EQ(ScreenHarness::keyBytes("alt+x"), "\x1bx");
  EXPECT_EQ(ScreenHarness::keyBytes("ctrl+a"), "\x01");
}

TEST(ScreenHarnessTest, ExitStatusAndRawOutputAfterTheAlternateScreen) {
  auto h = run({"sh", "-c", "printf 'main\\n\\033[?1049hALT\\033[?1049l'; exit 7"});
  ASSERT_TRUE(h);
  auto status = h->waitForExit(kBound);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 7);
  std::string raw = h->rawOutput();
  EXPECT_NE(raw.find("ALT\x1b[?1049l"), std::string::npos);
  EXPECT_EQ(h->rowText(0), "main");
  EXPECT_EQ(h->screenText().find("ALT"), std::string::npos);
}

TEST(ScreenHarnessTest, QueriesAreAnsweredLikeATerminal) {
  auto h =
      run({"bash", "--norc", "--noprofile", "-c",
           "printf 'ab\\033[6n'; IFS= read -rs -d R reply; printf '\\nPOS%s\\n' \"${reply#*[}\""});
  ASSERT_TRUE(h);
  // The shell reads the position reply up to its final R and prints what follows the bracket; row
  // 1, column 3 follows the two letters written first.
  EXPECT_TRUE(h->waitFor("POS1;3", kBound)) << h->screenText();
}

TEST(ScreenHarnessTest, DestructorKillsAndReapsARunningProgram) {
  auto h = run({"sleep", "1000"});
  ASSERT_TRUE(h);
  pid_t pid = h->pid();
  ASSERT_TRUE(h->kill(0));
  h.reset();
  // A zombie would still accept signal 0, so ESRCH shows the destructor both killed and reaped the
  // child.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace tovi::testing
