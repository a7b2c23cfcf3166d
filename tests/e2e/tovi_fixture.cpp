/*
 * Provides ToviTest, which creates a temporary sandbox in SetUp, launches the binary on a
 * pseudo-terminal in start, and drives it through the harness h. The wait helpers record a test
 * failure with the current screen whenever the text they expect never appears. TearDown ends the
 * program first, then prints the tail of the debug log if the test failed, and removes the sandbox
 * last. shellPid and waitForShellChild locate the program's shell and that shell's children
 * through /proc.
 */
#include "e2e/tovi_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace tovi::e2e {

namespace fs = std::filesystem;

// An unreadable file leaves the stream empty, so the result is "".
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void ToviTest::SetUp() {
  tmp = std::make_unique<testing::TempDir>("tovi-e2e");
  ASSERT_FALSE(tmp->root().empty());
  dir = tmp->root();
  logPath = (dir / "debug.log").string();
}

// The harness is reset before the log is read, so the program has stopped writing to it by then.
void ToviTest::TearDown() {
  h.reset();
  if (HasFailure()) {
    // The debug log says what the program saw; keep its end with the failure.
    std::string all = log();
    // Only the last 8000 bytes are printed; a 10000-byte log starts at byte 2000, and a shorter
    // log is printed whole.
    size_t from = all.size() > 8000 ? all.size() - 8000 : 0;
    std::cerr << "--- end of debug log ---\n" << all.substr(from) << "\n";
  }
  tmp.reset();
}

// The argument order is: launcher, the binary, -config "", -log <path> when passLog is true, and
// then extraArgs, so a later -config from a test overrides the empty one.
void ToviTest::start(std::vector<std::string> extraArgs, int cols, int rows) {
  testing::ScreenOptions o;
  o.args = launcher;
  for (const char* arg : {TOVI_BINARY, "-config", ""}) o.args.push_back(arg);
  if (passLog) {
    o.args.push_back("-log");
    o.args.push_back(logPath);
  }
  o.args.insert(o.args.end(), extraArgs.begin(), extraArgs.end());
  const char* path = std::getenv("PATH");
  // The fake rpm directory comes first in PATH, so it is found before any real rpm; if PATH is
  // unset, only that directory is used.
  o.extraEnv = {std::string("PATH=") + TOVI_TEST_SUPPORT_DIR + "/fake-rpm:" + (path ? path : ""),
                "HOME=" + dir.string(), "PS1=e2e$ ",
                // The sandbox's own history, never the one of whoever runs the tests.
                "HISTFILE=" + (dir / ".bash_history").string()};
  // The test's env entries are appended after the sandbox defaults.
  o.extraEnv.insert(o.extraEnv.end(), env.begin(), env.end());
  o.dir = dir.string();
  o.cols = cols;
  o.rows = rows;
  auto started = testing::ScreenHarness::start(o);
  ASSERT_TRUE(started.ok()) << started.error().message();
  h = std::move(*started);
}

bool ToviTest::waitFor(const std::string& text, std::chrono::milliseconds timeout) {
  bool ok = h->waitFor(text, timeout);
  if (!ok) ADD_FAILURE() << "screen never showed: " << text << "\n--- screen ---\n" << screen();
  return ok;
}

bool ToviTest::waitForAny(const std::vector<std::string>& texts,
                          std::chrono::milliseconds timeout) {
  bool ok = h->waitForAny(texts, timeout);
  if (!ok)
    ADD_FAILURE() << "screen never showed any of: " << texts.front() << " ...\n--- screen ---\n"
                  << screen();
  return ok;
}

// The editor is idle when the command-mode status line is on screen.
bool ToviTest::waitIdle(std::chrono::milliseconds timeout) {
  return waitFor(kCommandStatus, timeout);
}

void ToviTest::run(const std::string& line) {
  h->type(line);
  h->key("enter");
}

std::string ToviTest::log() const {
  std::ifstream in(logPath);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Reads the children file of each of the program's threads and returns the first PID it finds, or
// 0 when no thread has a child or /proc cannot be read.
pid_t ToviTest::shellPid() const {
  fs::path tasks = fs::path("/proc") / std::to_string(h->pid()) / "task";
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(tasks, ec)) {
    std::ifstream children(task.path() / "children");
    pid_t pid = 0;
    if (children >> pid) return pid;
  }
  return 0;
}

// Polls every 10 ms until the deadline; because the loop is do-while, /proc is checked at least
// once even with a zero timeout.
bool ToviTest::waitForShellChild(const std::string& name, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    if (pid_t shell = shellPid()) {
      std::ifstream children(fs::path("/proc") / std::to_string(shell) / "task" /
                             std::to_string(shell) / "children");
      for (pid_t child = 0; children >> child;) {
        std::ifstream comm(fs::path("/proc") / std::to_string(child) / "comm");
        std::string command;
        if (std::getline(comm, command) && command == name) return true;
      }
    }
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < deadline);
  ADD_FAILURE() << "the shell never ran " << name;
  return false;
}

}  // namespace tovi::e2e
