// Full-screen programs and long-running commands, through a real terminal.
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "e2e/tovi_fixture.h"

namespace tovi::e2e {
namespace {

namespace fs = std::filesystem;

TEST_F(ToviTest, PagerGetsTheRealTerminalAndQReturns) {
  {
    // The inner scope closes the stream, so all 200 lines are flushed to the file before less
    // opens it.
    std::ofstream f(dir / "lines.txt");
    for (int i = 1; i <= 200; ++i) f << "line " << i << "\n";
  }
  start();
  ASSERT_TRUE(waitIdle());
  run("less lines.txt");
  ASSERT_TRUE(waitFor("line 1\nline 2\nline 3"));
  // While the pager runs, tovi's status line must not be drawn anywhere on the screen.
  EXPECT_EQ(screen().find("Command Mode"), std::string::npos) << "the pager owns the screen";
  h->key("space");
  EXPECT_TRUE(waitFor("line 40"));
  h->type("q");
  EXPECT_TRUE(waitFor("$ less lines.txt\n  [OK]"));
  EXPECT_TRUE(waitIdle());
}

TEST_F(ToviTest, EditorKeepsCtrlCAndWritesTheFile) {
  start();
  ASSERT_TRUE(waitIdle());
  run("vi notes.txt");
  // The editor is resized to the whole terminal as it starts, and its redraw may
  // replace the file-name message with its ruler.
  ASSERT_TRUE(waitFor("~"));
  EXPECT_TRUE(waitFor("All"));
  h->type("i");
  h->type("typed in the editor");
  EXPECT_TRUE(waitFor("typed in the editor"));
  h->key("esc");
  // After Esc, Ctrl+C goes to the editor; the pause and the short exit wait show that tovi itself
  // is still running.
  h->key("ctrl+c");  // the editor's, not ours: tovi must stay
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(h->waitForExit(100ms).has_value());
  h->type(":wq");
  h->key("enter");
  EXPECT_TRUE(waitFor("$ vi notes.txt\n  [OK]"));
  EXPECT_EQ(readFile(dir / "notes.txt"), "typed in the editor\n");
}

TEST_F(ToviTest, SlowCommandMovesToReplModeAndCompletesEmpty) {
  start();
  ASSERT_TRUE(waitIdle());
  run("sleep 2");
  EXPECT_TRUE(waitFor("Running... | Ctrl+D: Exit | Ctrl+C: Interrupt"));
  // sleep 2 outlasts the move to REPL mode, and it prints nothing, so its block ends with [OK]
  // alone.
  EXPECT_TRUE(waitFor("$ sleep 2\n  [OK]", 30s));
  EXPECT_TRUE(waitIdle());
}

TEST_F(ToviTest, InterpreterRunsInReplModeAndKeepsItsLastScreen) {
  start();
  ASSERT_TRUE(waitIdle());
  run("python3 -q");
  ASSERT_TRUE(waitFor("Running... | Ctrl+D: Exit | Ctrl+C: Interrupt"));
  ASSERT_TRUE(waitFor(">>>"));
  run("print(6*7)");
  EXPECT_TRUE(waitFor("\n42\n"));
  h->key("ctrl+d");
  // After Ctrl+D the block keeps the interpreter's last screen, each line indented by two spaces.
  EXPECT_TRUE(waitFor("  >>> print(6*7)\n  42\n  >>>\n  [OK]"));
  EXPECT_TRUE(waitIdle());
  std::string s = screen();
  EXPECT_EQ(s.find("e2e$"), std::string::npos) << "the shell prompt line is not kept";
}

TEST_F(ToviTest, MonitorClearsTheScreenAndCtrlCReturns) {
  start();
  ASSERT_TRUE(waitIdle());
  run("watch -n 1 echo tick-tock");
  ASSERT_TRUE(waitFor("Every 1.0s: echo tick-tock"));
  EXPECT_TRUE(waitFor("tick-tock\n"));
  h->key("ctrl+c");
  EXPECT_TRUE(waitFor("$ watch -n 1 echo tick-tock\n  [OK]"));
  EXPECT_TRUE(waitIdle());
  // Ctrl+C ends watch and returns to the prompt; tovi itself must not exit.
  EXPECT_FALSE(h->waitForExit(100ms).has_value());
}

TEST_F(ToviTest, ResizingInFullScreenResizesTheProgramsTerminal) {
  // Starting at 100x30 makes the later 90x25 resize a real change in both rows and columns.
  start({}, 100, 30);
  ASSERT_TRUE(waitIdle());
  // Takes the alternate screen, then reports its terminal size on every change.
  run("bash -c 'printf \"\\033[?1049h\"; trap \"echo size \\$(stty size)\" WINCH; "
      "echo rea\"\"dy; while :; do sleep 0.1; done'");
  // The command line spells rea""dy, so only the program's own output matches "ready", not the
  // echoed command.
  ASSERT_TRUE(waitFor("ready"));
  h->resize(90, 25);
  // stty size prints rows before columns, so a 90-column, 25-row terminal is reported as "size 25
  // 90".
  EXPECT_TRUE(waitFor("size 25 90"));
  h->key("ctrl+c");
  EXPECT_TRUE(waitIdle());
  // The log line confirms that the resize reached the program's PTY through the full-screen path.
  EXPECT_NE(log().find("updateSizes: Resizing PTY for full-screen mode"), std::string::npos);
}

}  // namespace
}  // namespace tovi::e2e
