// What the user's terminal showed, as the assistant may see it: the interface publishes
// an immutable picture of its recent shell blocks, and the read_terminal_output tool
// and the request's prompt read whichever picture was published last. Nothing here
// refers to the interface itself.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/registry.h"

namespace tovi::tools {

// One shell command of the transcript.
struct TerminalBlock {
  std::string Command;
  std::string Directory;  // where it ran; empty when unknown
  std::chrono::system_clock::time_point Time;
  bool Finished = false;
  int ExitCode = 0;    // when finished
  std::string Output;  // cleaned text (no escape sequences), possibly only its tail
};

// Oldest first.
struct TerminalSnapshot {
  std::vector<std::shared_ptr<const TerminalBlock>> Blocks;
};

// The one place the interface's thread and the requests' threads meet.
class TerminalHistory {
 public:
  void publish(std::shared_ptr<const TerminalSnapshot> snapshot);
  // Never null: an empty picture before the first one is published.
  std::shared_ptr<const TerminalSnapshot> snapshot() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const TerminalSnapshot> snapshot_;
};

// "2026-01-02 15:04:05 +0100", local time.
std::string formatBlockTime(std::chrono::system_clock::time_point t);
// "exit 0", "exit 2" or "still running".
std::string blockStatusText(const TerminalBlock& block);

// The most a single answer of read_terminal_output holds.
inline constexpr size_t kTerminalOutputLimit = 32 * 1024;

// read_terminal_output: a block counted from the newest (1), optionally a line range.
// It reads what the user has already seen, so it needs no approval.
Tool terminalOutputTool(std::shared_ptr<const TerminalHistory> history);

}  // namespace tovi::tools
