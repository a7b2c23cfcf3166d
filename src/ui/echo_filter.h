// The terminal echoes a typed command before bash runs it. That echo is held back until
// the command's start signal shows where the command's own output begins; a command
// whose start signal never comes stops being waited for after a bound.
#pragma once

#include <string>

#include "logger/logger.h"
#include "ui/command_tracker.h"

namespace tovi::ui {

class EchoFilter {
 public:
  // Held text beyond this many bytes stops waiting for the start signal.
  static constexpr size_t kMaxHeld = 64 * 1024;

  // A command was submitted; its echo comes next.
  void expect(std::string command) {
    command_ = std::move(command);
    held_.clear();
  }
  void reset() {
    command_.clear();
    held_.clear();
  }
  bool awaitingStart() const { return !command_.empty(); }

  struct Step {
    std::string text;   // what was held before, followed by the chunk
    std::string shown;  // the part that belongs to the command, without signals
  };
  // The tracker has scanned chunk already; text held from before is scanned with it.
  Step take(std::string chunk, CommandTracker& tracker, const logger::Logger& log);

 private:
  std::string command_;
  std::string held_;
};

}  // namespace tovi::ui
