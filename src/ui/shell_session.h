// The conversation with the shell as a state machine without I/O: submitted commands and
// chunks of output go in; what to write to the shell, what to show where, and where a
// command starts and ends come out. It owns the command tracker, the held-back echo, the
// shell's start-up, the command held until the shell is ready and the ones queued behind
// it, and what it learnt about the prompt and the hooks. The model applies what it says.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "logger/logger.h"
#include "ui/block.h"
#include "ui/bounded_text.h"
#include "ui/command_tracker.h"
#include "ui/echo_filter.h"
#include "ui/interactive_mode.h"
#include "ui/shell_startup.h"

namespace tovi::ui {

class ShellSession {
 public:
  using Clock = CommandTracker::Clock;

  // Written before every command: readline's end-of-line and unix-line-discard, so keys a
  // previous program never read cannot join the command.
  static constexpr std::string_view kDiscardPendingLine = "\x05\x15";

  explicit ShellSession(std::function<Clock::time_point()> now = {}, logger::Logger log = {});

  // The hooks were typed in (true), or could not be (false: commands then end where a
  // prompt is seen).
  void hooksSent(bool written);
  bool tracking() const { return tracking_; }
  // Commands may be written: the shell reads what is typed after the hooks.
  bool ready() const { return !tracking_ || startup_.ready(); }

  // What Enter does with a shell command.
  enum class Submitted {
    Write,  // write bytes now; the command is in flight
    Held,   // in flight, but written once the shell is ready
    Queued  // waits behind a held command; its block stays as it is until its
            // turn
  };
  struct Submission {
    Submitted kind;
    std::string bytes;
  };
  Submission submit(std::shared_ptr<Block> block);
  // The next queued command once nothing is in flight: its block, and what to write (empty
  // while it is held for the shell). Null block when none is due.
  struct Next {
    std::shared_ptr<Block> block;
    std::string bytes;
  };
  Next nextQueued();
  // Ctrl+C before the shell took the held command: it and the queued ones are dropped, like
  // a terminal discards the lines typed ahead. Their blocks, for the caller to mark.
  std::deque<std::shared_ptr<Block>> withdraw();

  // The command in flight is over (its block completed, or writing it failed). What to
  // write to the shell now: the hooks again when they were found missing.
  std::string finish();

  // How the chunk is being shown, which decides what is taken from it.
  enum class View { Normal, REPL, FullScreen };
  struct Chunk {
    bool startupNoise = false;  // start-up output: nothing of it is shown
    std::string write;          // bytes for the shell (a held command, now due)
    bool promptSignal = false;  // a status signal: the working directory may have changed
    bool started = false;       // a start signal: the command may turn interactive
    std::string text;           // the chunk, with held-back echo in front (Normal)
    std::string shown;          // the command's own output, without echo and signals
    bool ended = false;         // the command in flight ended with a status signal
    bool hooksLost = false;     // the shell shows its prompt but no longer reports
    std::string background;     // complete lines written while no command runs
    std::string banner;         // once, as the shell becomes ready: what its profile printed
  };
  Chunk feed(std::string_view chunk, View view);

  bool held() const { return !heldCommand_.empty(); }
  bool inFlight() const { return inFlight_; }
  // Keys belong to the command from the moment it is written, before its start signal.
  bool ownsKeys() const;
  // The tracker's reading of the command in flight.
  bool running() const { return tracker_.IsRunning(); }
  bool ended() const { return tracking_ && tracker_.IsDone(); }
  int exitCode() const { return tracker_.GetLastExitCode(); }
  const std::string& currentCommand() const { return tracker_.GetCurrentCommand(); }
  Clock::duration runningFor() const { return tracker_.GetRunningDuration(); }
  InteractiveMode interactiveMode(bool fullScreenDetected) const {
    return tracker_.GetInteractiveMode(fullScreenDetected);
  }
  // The text of a later chunk of a running command, up to its status signal.
  std::string continuedOutput(std::string_view text) const {
    return tracking_ ? tracker_.continuedCommandOutput(text) : std::string(text);
  }

  static std::string commandBytes(const std::string& command);

  // The output of a command that ended because the hooks were found gone ends with the
  // prompt of the shell that lost them; without it. Any other output as it is.
  std::string withoutLostPrompt(std::string output) const;

  // The process id of the shell that reported last (a nested shell with the hooks has its
  // own); 0 until one reported.
  int shellPid() const { return tracker_.shellPid(); }

  // The hooks never reported: the shell's program is not what they were typed into (the
  // profile replaced it), or it takes longer than tovi waits. Commands then go to the
  // shell as typed, without tracking; what the shell printed so far is returned so it
  // can be shown.
  bool awaitingHooks() const { return tracking_ && startup_.installingHooks(); }
  // Counts the looks for the hooks' answer; the first is 1.
  int nextHookCheck() { return ++hookChecks_; }
  std::string abandonHooks();

  // What the running command printed, collected for its block while its screen is shown
  // by the emulator (kept within the block's bound).
  BoundedText& commandOutput() { return commandOutput_; }

  // What a login profile printed before the shell read the hooks, without the echo of
  // the hook script and the prompts shown meanwhile (prompt: the shell's prompt, whose
  // lines are left out).
  static std::string startupBanner(std::string_view beforeHooks, std::string_view prompt);

 private:
  Submission start(const std::string& command);
  void notePrompt(std::string_view chunk);
  void noteTrapSignals(std::string_view chunk);
  bool promptWithoutStatus(std::string_view chunk) const;
  std::string backgroundLines(std::string_view text);
  std::string idleOutput(std::string_view raw);
  void noteStartup(std::string_view chunk);
  std::string takeBanner();

  logger::Logger log_;
  CommandTracker tracker_;
  EchoFilter echo_;
  ShellStartup startup_;
  bool tracking_ = true;
  bool inFlight_ = false;
  std::string heldCommand_;
  std::deque<std::shared_ptr<Block>> queue_;
  // The prompt bash showed after its last status signal; the same prompt without a status
  // signal means the hooks are gone (exec bash, unset PROMPT_COMMAND).
  std::string lastPrompt_;
  // What bash printed right after its last status signal: the prompt, which a background
  // job's output may follow on the same line.
  std::string promptText_;
  // What came after the last status signal while its prompt has not shown yet.
  std::string promptSoFar_;
  bool promptDue_ = false;
  // Output while no command runs: complete lines are shown; an unfinished line is most
  // likely the prompt, and waits.
  std::string backgroundTail_;
  // Whether the DEBUG trap announced the prompt command before the status signal; a status
  // signal without it means the trap was removed (trap - DEBUG).
  bool internalStartSeen_ = false;
  bool trapMissing_ = false;
  bool hooksLost_ = false;
  int hookChecks_ = 0;
  BoundedText commandOutput_;
  // The shell's prompts end with the hooks' mark, so the prompt's end is known exactly.
  bool marksPrompts_ = false;
  // Output after a status signal is the prompt up to its mark, which is still to come.
  bool skipPrompt_ = false;
  size_t promptSkipped_ = 0;
  // Everything the shell printed before the hooks first reported, within a bound.
  std::string startupText_;
  bool bannerTaken_ = false;
};

// How long the hooks get to report before commands run without them.
inline constexpr std::chrono::seconds kHookAnswerWait{4};
// Sent kHookAnswerWait after the hooks were typed in.
struct HookCheckMsg {};

}  // namespace tovi::ui
