// A running command that the user works with directly: a full-screen program that has the
// real terminal, or a long-running one shown in the emulator view below the transcript with
// its keys forwarded (REPL). One owner for the mode, the full-screen program's record and
// its held-back first output, and what a key means to the program.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "logger/logger.h"
#include "tui/messages.h"
#include "ui/block.h"
#include "ui/interactive.h"
#include "ui/interactive_mode.h"

namespace tovi::ui {

class InteractiveSession {
 public:
  enum class Mode {
    None,
    REPL,        // the emulator view, keys forwarded
    Handover,    // the terminal is being handed to a program; its output waits
    FullScreen,  // the program draws on the real terminal
  };

  explicit InteractiveSession(logger::Logger log = {}) : log_(std::move(log)) {}

  // Watches a running command's output for the switch to the alternate screen, which
  // starts full-screen mode.
  InteractiveCommandDetector& detector() { return detector_; }

  Mode mode() const { return mode_; }
  bool active() const { return mode_ != Mode::None; }
  bool fullScreen() const { return mode_ == Mode::Handover || mode_ == Mode::FullScreen; }
  InteractiveMode interactiveMode() const;

  // The program switched to the alternate screen; firstOutput (from that switch on) is
  // written once the terminal is handed over. The block shows it as full-screen.
  void enterFullScreen(const std::string& command, std::shared_ptr<Block> block,
                       std::string firstOutput);
  // The terminal is handed over: what to write to it before anything else.
  std::string handoverDone();
  size_t heldBytes() const { return held_.size(); }
  const std::string& heldOutput() const { return held_; }

  // The program's terminal was resized as it got the real terminal. Some programs (less)
  // drop a key that arrives after the resize signal but before they have handled it, so
  // keys typed until the program answers (its redraw) or the wait ends are held.
  void awaitResizeAnswer();
  // The bytes of a key for a full-screen program, to write now. Empty when the key sends
  // nothing or is held; firstHeld tells the caller to arm the end of the wait.
  // bracketedPaste: the program wants pastes marked.
  std::string forwardKey(const tui::KeyMsg& key, bool& firstHeld, bool bracketedPaste = false);
  // The wait is over: the held keys, to write now.
  std::string releaseKeys();

  // A chunk of the program's output while it has the terminal. commandEnded: the shell
  // reported the end of the command in this chunk. endsReported: the shell reports where
  // commands end at all; without that, leaving the alternate screen is the only sign.
  //
  // With reported ends, only the shell's word ends the session: a program leaves and
  // re-enters the alternate screen to redraw (nano answering a resize), and leaves it
  // for a while to run a shell escape (vim's ":!ls").
  struct Output {
    std::string write;   // for the real terminal
    bool leave = false;  // the program is over: back to the normal view
    bool wait = false;   // held during the handover; nothing to write yet
    std::string keys;    // held keys that may go to the program now
  };
  Output fullScreenOutput(std::string_view chunk, bool commandEnded, bool endsReported = true);
  // Whether the program is on the normal screen while it still runs (a shell escape).
  bool onNormalScreen() const { return onNormalScreen_; }
  // What was printed on the normal screen since the program last left the alternate
  // screen, with the shell's signals: on leaving, it belongs to the command's block
  // ("vim -c cq; echo $?").
  const std::string& normalScreenOutput() const { return normalScreen_; }

  void enterREPL(std::shared_ptr<Block> block);

  // Back to the normal view. The full-screen program's block is completed here with the
  // given status and gets the output printed after the program's screen; the REPL block
  // is the caller's, who fills it from the screen.
  void leave(int exitCode = 0, std::string_view trailingOutput = {});

  // The bytes a key sends to the program; empty when it sends nothing (or the key is a
  // piece of the terminal's answer to a colour query).
  std::string keyBytes(const tui::KeyMsg& key, bool bracketedPaste = false) const;

  // The frame of the emulator view: the transcript, the program's screen, a status line.
  static std::string view(const std::string& transcript, const std::string& screen,
                          const std::string& statusLine);

 private:
  logger::Logger log_;
  InteractiveCommandDetector detector_{InteractiveCommandDetector::kDefaultScanLimit};
  Mode mode_ = Mode::None;
  std::unique_ptr<FullScreenSession> program_;
  std::string held_;
  bool awaitingAnswer_ = false;
  std::string heldKeys_;
  bool onNormalScreen_ = false;
  std::string normalScreen_;  // its newest part, within a bound
  void trackScreen(std::string_view chunk);
};

// How much of what a program prints on the normal screen a block keeps (its newest part).
inline constexpr size_t kMaxNormalScreenOutput = 256 * 1024;

// How long keys wait for a resized program's answer at most.
inline constexpr std::chrono::milliseconds kResizeAnswerWait{1000};
// A paste larger than this is not held back.
inline constexpr size_t kMaxHeldKeys = 64 * 1024;

}  // namespace tovi::ui
