// Starts the real tovi binary on a pseudo-terminal in a sandbox: a temporary HOME and
// working directory, the fake rpm first on PATH, no agent configuration, and a debug
// log inside the sandbox.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/screen_harness.h"
#include "support/temp_dir.h"

namespace tovi::e2e {

using namespace std::chrono_literals;

class ToviTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts tovi with extra arguments after -config "" -log <sandbox log> (without -log
  // when passLog is false).
  void start(std::vector<std::string> extraArgs = {}, int cols = 100, int rows = 30);
  // Waits for the idle editor (the status line of command mode).
  bool waitIdle(std::chrono::milliseconds timeout = 20s);
  // Types a line and Enter.
  void run(const std::string& line);
  bool waitFor(const std::string& text, std::chrono::milliseconds timeout = 20s);
  bool waitForAny(const std::vector<std::string>& texts, std::chrono::milliseconds timeout = 20s);
  std::string screen() const { return h->screenText(); }
  std::string log() const;
  // The shell started by tovi (its only child right after start).
  pid_t shellPid() const;
  // Until the shell has a child process with this command name (it runs the program).
  bool waitForShellChild(const std::string& name, std::chrono::milliseconds timeout = 20s);

  // Runs before tovi on its command line, e.g. a program that prepares a namespace and
  // then executes the rest.
  std::vector<std::string> launcher;
  // More NAME=value settings for tovi's environment.
  std::vector<std::string> env;
  bool passLog = true;

  std::unique_ptr<testing::TempDir> tmp;
  std::filesystem::path dir;  // sandbox: HOME and working directory
  std::string logPath;
  std::unique_ptr<testing::ScreenHarness> h;
};

// The approval dialog drops keys that arrive this soon after it appears; a test that
// answers it waits this long first, as a person reading it would.
inline constexpr std::chrono::milliseconds kDialogArming{500};

// The whole file, or "" when it cannot be read.
std::string readFile(const std::filesystem::path& path);

inline constexpr const char* kCommandStatus =
    "Command Mode | Ctrl+A: Agent | /help: Commands | # prefix for agent | Ctrl+C: Quit";

}  // namespace tovi::e2e
