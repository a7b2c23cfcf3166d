// The event loop of a full-screen terminal program in the model/update/view style.
//
// run() takes over the terminal (raw mode, optionally the alternate screen), calls the
// model's init once, then update for every message and view for every frame, and
// restores the terminal on every way out: quit, error, SIGTERM/SIGHUP/SIGINT/SIGQUIT
// (run() then returns a KilledError) and crash signals (restored in the handler before
// the signal takes its course).
//
// Threads: the model is touched only on the thread that calls run(). Input is read on a
// reader thread that run() joins before it returns. Commands run on a growing worker
// pool (see command_runner.h); commands still blocked when run() ends are detached after
// a grace period and can no longer reach the program. A command must therefore capture
// only what stays valid until it returns.
#pragma once

#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "tui/command_runner.h"
#include "tui/commands.h"
#include "tui/messages.h"
#include "tui/renderer.h"

namespace tovi::tui {

class Model {
 public:
  virtual ~Model() = default;
  virtual Cmd init() = 0;
  virtual Cmd update(const Msg& msg) = 0;
  virtual std::string view() = 0;
};

struct ProgramOptions {
  bool altScreen = false;
  bool mouseCellMotion = false;
  bool mouseAllMotion = false;
  bool bracketedPaste = true;
  // Install handlers for termination and crash signals and for SIGWINCH. Only one
  // program with handlers can run at a time.
  bool catchSignals = true;
  int inputFd = STDIN_FILENO;  // -1: read no input
  int outputFd = STDOUT_FILENO;
  int fps = 60;
  // The size reported when neither descriptor is a terminal that knows its size (pipes).
  int fallbackWidth = 0;
  int fallbackHeight = 0;
  // How long run() waits for commands still running when it ends.
  std::chrono::milliseconds commandGrace{200};
};

// run() ended because of a termination signal.
class KilledError : public ErrorInfo {
 public:
  explicit KilledError(int signo);
  int signal() const { return signo_; }

 private:
  int signo_;
};

class Program {
 public:
  Program(Model& model, ProgramOptions options = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Runs until quit, a termination signal or an error; returns the error (empty on quit).
  Error run();
  // Delivers a message to the model; safe from any thread, before or during run().
  // Messages sent after run() ended are dropped.
  void send(Msg msg);
  // Asks the loop to end; safe from any thread.
  void quit();

 private:
  struct Inbox;
  struct Timer {
    Clock::time_point due;
    std::function<Msg(Clock::time_point)> fn;
    uint64_t then;
  };

  Error setUp();
  void tearDown();
  void readInput();
  void execute(const Cmd& cmd, uint64_t then);
  void dispatch(Msg msg, uint64_t then);
  void finish(uint64_t then);
  uint64_t addContinuation(std::function<void()> fn);
  void runSequence(std::shared_ptr<std::vector<Cmd>> cmds, size_t index, uint64_t then);
  void applyTerminalOp(int op);
  void fireTimers();
  void renderFrame();
  void fail(Error err);
  void resume();
  Error writeOut(std::string_view bytes);
  void postWindowSize();

  Model& model_;
  ProgramOptions opts_;
  std::shared_ptr<Inbox> inbox_;
  CommandRunner runner_;
  Renderer renderer_;
  std::unordered_map<uint64_t, std::function<void()>> continuations_;
  uint64_t nextContinuation_ = 1;
  std::vector<Timer> timers_;
  Error err_;
  bool quitting_ = false;
  bool dirty_ = true;
  Clock::time_point lastFrame_{};

  // Terminal state owned while running.
  bool ran_ = false;
  bool rawMode_ = false;
  termios savedTermios_{};
  bool ownsSignals_ = false;
  // Wakes the reader thread: 'q' stops it, 'w' reports SIGWINCH, 't' a termination signal,
  // 'c' a continue after a stop.
  int wakePipe_[2] = {-1, -1};
  std::thread reader_;
};

}  // namespace tovi::tui
