// Follows shell commands through the OSC 777 signals that the injected bash hooks
// write: where a command starts, where it ends and with what status, and which part of
// the output stream belongs to it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "ui/interactive_mode.h"

namespace tovi::ui {

// Ends every prompt of a shell with the hooks (put at the end of PS1 by the hooks).
inline constexpr std::string_view kPromptEndMark = "\x1b]777;prompt\x07";

enum class CommandState { Idle = 0, Pending = 1, Running = 2, Done = 3 };

// The bash script typed into the shell at start-up (one write). Its status signal also
// carries the shell's process id, which tells a nested shell from the outer one, and it
// ends the prompt with a mark of its own, so the prompt's end is known whatever PS1 holds.
// Both signals are OSC 777 sequences, which terminals ignore.
const std::string& hookScript();

// The hook script as typed at start-up: kept out of the user's shell history.
const std::string& injectedHookScript();

// Sets the DEBUG trap again after the user removed it; like the hook script it is kept
// out of the history and gives two prompts (two status signals).
const std::string& rearmTrapScript();

// True for a preexec signal announcing one of the hook functions themselves.
bool isInternalHookSignal(std::string_view signal);

struct ExtractedOutput {
  std::string output;
  bool foundCommandStart = false;
  bool foundPromptSignal = false;
};

class CommandTracker {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds interactiveThreshold{500};

  // Where the start time of a command comes from; the steady clock unless set.
  void setClock(std::function<Clock::time_point()> now) { now_ = std::move(now); }

  // True when the chunk held a preexec or precmd signal.
  bool ScanOutput(std::string_view chunk);
  void Reset();
  void MarkPending();

  std::string StripHookSignals(std::string_view text) const;
  ExtractedOutput ExtractCommandOutput(std::string_view text) const;
  // A later chunk of a command whose start was already seen: everything up to the status
  // signal, without signals. The start signals of the line's further simple commands
  // ("a; b") separate nothing here, so no output before them is lost.
  std::string continuedCommandOutput(std::string_view text) const;

  // fullScreenDetected: whether the full-screen detector has seen a program take the
  // screen. now is a parameter so the threshold can be checked without waiting.
  InteractiveMode GetInteractiveMode(bool fullScreenDetected, Clock::time_point now) const;
  InteractiveMode GetInteractiveMode(bool fullScreenDetected) const {
    return GetInteractiveMode(fullScreenDetected, clockNow());
  }

  CommandState state() const { return state_; }
  bool IsRunning() const { return state_ == CommandState::Running; }
  bool IsDone() const { return state_ == CommandState::Done; }
  bool IsPending() const { return state_ == CommandState::Pending; }
  const std::string& GetCurrentCommand() const { return currentCommand_; }
  int GetLastExitCode() const { return lastExitCode_; }
  // The process id of the shell that sent the last status signal; 0 until one said.
  int shellPid() const { return shellPid_; }
  Clock::duration GetRunningDuration() const;
  int totalCommands() const { return totalCommands_; }

 private:
  CommandState state_ = CommandState::Idle;
  std::string currentCommand_;
  Clock::time_point startTime_{};
  int lastExitCode_ = 0;
  int shellPid_ = 0;
  int totalCommands_ = 0;
  std::function<Clock::time_point()> now_;
  Clock::time_point clockNow() const { return now_ ? now_() : Clock::now(); }
};

CommandTracker NewCommandTracker();

}  // namespace tovi::ui
