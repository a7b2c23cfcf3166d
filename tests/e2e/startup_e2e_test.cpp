// Start-up and ending of the real program.
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "e2e/tovi_fixture.h"

namespace tovi::e2e {
namespace {

TEST_F(ToviTest, StartsWithEditorAndStatusLineAndQuitsOnCtrlC) {
  start();
  ASSERT_TRUE(waitIdle());
  EXPECT_TRUE(waitFor("Agent not initialized - config file not found or invalid"));
  EXPECT_TRUE(waitFor("┃"));
  h->type("hello there");
  EXPECT_TRUE(waitFor("┃ hello there"));
  // A second Ctrl+C is needed to quit.
  h->key("ctrl+c");  // clears the typed line
  // Waiting 200 ms shows that the first Ctrl+C did not end the program.
  EXPECT_FALSE(h->waitForExit(200ms).has_value());
  h->key("ctrl+c");
  auto status = h->waitForExit(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  std::string raw = h->rawOutput();
  // ESC[?1049h switches to the alternate screen and ESC[?1049l leaves it; the last leave must come
  // after the last enter for the user's terminal to be restored.
  EXPECT_NE(raw.find("\x1b[?1049h"), std::string::npos);
  EXPECT_GT(raw.rfind("\x1b[?1049l"), raw.rfind("\x1b[?1049h")) << "alternate screen left last";
}

TEST_F(ToviTest, DebugLogShowsStartUpInOrder) {
  start();
  ASSERT_TRUE(waitIdle());
  run("echo ready");
  // The command's output, not its line: a command held for the shell's start-up is
  // already in the transcript.
  ASSERT_TRUE(waitFor("  ready\n  [OK]"));
  h->key("ctrl+c");
  ASSERT_TRUE(h->waitForExit(20s).has_value());
  std::string log = this->log();
  const char* expected[] = {
      "[INFO ] [ui] app.cpp:",
      "=== Zodar Uroda Starting ===",
      "Log path: ",
      "Creating PTY...",
      "[terminal] pty.cpp:",
      "PTY created successfully (shell: bash)",
      "No config path provided, agent disabled",
      "Model initialized",
      "Successfully injected bash hooks for command tracking",
      "Executing command: \"echo ready\"",
      "Command completed with exit code 0",
      "Cleanup started",
      "Cleanup completed",
  };
  // Each line is searched for from where the previous one was found, so a line that is missing or
  // out of order fails here and the whole log is printed.
  size_t pos = 0;
  for (const char* line : expected) {
    size_t found = log.find(line, pos);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
    pos = found;
  }
  // This line is only required to be present, wherever it appears in the log.
  EXPECT_NE(log.find("Hooks initialization complete, shell ready"), std::string::npos);
}

TEST_F(ToviTest, EndsCleanlyWhenTheShellDies) {
  start();
  ASSERT_TRUE(waitIdle());
  // shellPid reads /proc and returns 0 if it finds no child. Killing the shell with SIGKILL gives
  // it no chance to clean up.
  pid_t shell = shellPid();
  ASSERT_GT(shell, 0);
  ASSERT_EQ(::kill(shell, SIGKILL), 0);
  auto status = h->waitForExit(20s);
  ASSERT_TRUE(status.has_value()) << screen();
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  std::string raw = h->rawOutput();
  EXPECT_GT(raw.rfind("\x1b[?1049l"), raw.rfind("\x1b[?1049h"));
}

TEST_F(ToviTest, ConfigurationProblemIsExplainedOnTheWelcomeScreen) {
  std::ofstream(dir / "config.json") << R"({"providers":{"deepseek":{}}})";
  start({"-config", (dir / "config.json").string()}, 100, 60);  // the later -config wins
  ASSERT_TRUE(waitIdle());
  EXPECT_TRUE(waitFor(">> Configuration Error"));
  EXPECT_TRUE(waitFor("✗ deepseek API Key not configured"));
  EXPECT_TRUE(waitFor(">> Solution"));
}

// exit goes to bash, and tovi ends with its shell; /exit is tovi's own.
TEST_F(ToviTest, ExitCommandsEndTovi) {
  // Each line starts a fresh program, and h.reset() discards the finished harness before the next
  // start. The upper-case /EXIT must end the program too.
  for (const char* line : {"exit", "exit 0", "logout", "/EXIT"}) {
    start();
    ASSERT_TRUE(waitIdle());
    run(line);
    auto status = h->waitForExit(20s);
    ASSERT_TRUE(status.has_value()) << line;
    EXPECT_EQ(WEXITSTATUS(*status), 0) << line;
    h.reset();
  }
}

}  // namespace
}  // namespace tovi::e2e
