// Runs commands on worker threads for the program's event loop.
//
// The pool grows whenever no worker is idle, so a command that blocks for minutes (a
// read on a pseudo-terminal) never delays another one; workers idle for a while exit.
// Workers share only a reference-counted state with the runner and report through a
// delivery function that must itself hold no reference to the program. That is what
// makes shutdown safe: commands that finish within the grace period are joined, and a
// command still blocked after it is detached; when it returns, its message is dropped.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "tui/commands.h"

namespace tovi::tui {

class CommandRunner {
 public:
  using Deliver = std::function<void(Msg)>;

  CommandRunner();
  ~CommandRunner();
  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;

  void run(Cmd cmd, Deliver deliver);
  // Stops taking work; commands not yet started are dropped. Waits up to grace for the
  // running ones, then detaches those still blocked.
  void shutdown(std::chrono::milliseconds grace);
  // Number of worker threads alive (for tests).
  size_t workerCount() const;

 private:
  struct State;
  struct Worker {
    std::thread thread;
    std::shared_ptr<bool> exited;  // guarded by State::mu
  };
  void reapLocked();

  std::shared_ptr<State> state_;
  std::vector<Worker> workers_;
};

}  // namespace tovi::tui
