/*
 * Holds the state of a command the user works with directly. `enterFullScreen` starts a handover
 * in which output piles up in `held_`; `handoverDone` moves to FullScreen and returns those bytes,
 * and later chunks are passed through by `fullScreenOutput`, which also decides when to leave.
 * After a resize, `forwardKey` holds keys until a redraw arrives or `releaseKeys` is called.
 * `trackScreen` follows switches between the two screens on every chunk, and `leave` completes the
 * block and resets all of this state.
 */
#include "ui/interactive_session.h"

#include "tui/style.h"
#include "ui/key_forwarding.h"
#include "ui/prompt.h"

namespace tovi::ui {

namespace {

// Whether the chunk moves the cursor to a position or erases the screen (CSI ... H, f
// or J), as every redraw starts.
bool drawsFromAPosition(std::string_view s) {
  // Each search restarts one byte past the last CSI found. "\x1b[12;1H" matches; "\x1b[?25l" does
  // not, because '?' stops the digit scan.
  for (size_t i = s.find("\x1b["); i != std::string_view::npos; i = s.find("\x1b[", i + 1)) {
    size_t j = i + 2;
    while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) ++j;
    if (j < s.size() && (s[j] == 'H' || s[j] == 'f' || s[j] == 'J')) return true;
  }
  return false;
}

// Where the chunk last switches screens: +1 to the alternate screen, -1 back to the normal
// one, 0 not at all; after is the offset just past that switch.
int lastScreenSwitch(std::string_view s, size_t& after) {
  int which = 0;
  size_t best = 0;
  auto consider = [&](std::string_view seq, int kind) {
    size_t at = s.rfind(seq);
    // Only the last occurrence of each sequence counts, and it replaces the current pick only if
    // it ends later. For a chunk of ON, "x", OFF the result is -1, and `after` points just past
    // OFF.
    if (at == std::string_view::npos || (which != 0 && at + seq.size() <= best)) return;
    which = kind;
    best = at + seq.size();
  };
  for (std::string_view seq : {"\x1b[?1049h", "\x1b[?47h", "\x1b[?1047h"}) consider(seq, 1);
  for (std::string_view seq : {"\x1b[?1049l", "\x1b[?47l", "\x1b[?1047l"}) consider(seq, -1);
  after = best;
  return which;
}

}  // namespace

InteractiveMode InteractiveSession::interactiveMode() const {
  if (fullScreen()) return InteractiveMode::FullScreen;
  return mode_ == Mode::REPL ? InteractiveMode::REPL : InteractiveMode::None;
}

void InteractiveSession::enterFullScreen(const std::string& command, std::shared_ptr<Block> block,
                                         std::string firstOutput) {
  mode_ = Mode::Handover;
  program_ = std::make_unique<FullScreenSession>();
  program_->Command = command;
  program_->StartTime = std::chrono::system_clock::now();
  program_->Block = std::move(block);
  if (program_->Block) program_->Block->setStatus("fullscreen");
  onNormalScreen_ = false;
  normalScreen_.clear();
  // The screen state is cleared first, so this output is judged as starting on the alternate
  // screen.
  trackScreen(firstOutput);
  held_ = std::move(firstOutput);
}

void InteractiveSession::trackScreen(std::string_view chunk) {
  size_t after = 0;
  int last = lastScreenSwitch(chunk, after);
  // A switch to the alternate screen drops the normal-screen text, and a switch back keeps only
  // what follows it. A chunk with no switch is added only while on the normal screen.
  if (last > 0) {
    onNormalScreen_ = false;
    normalScreen_.clear();
  } else if (last < 0) {
    onNormalScreen_ = true;
    normalScreen_.assign(chunk.substr(after));
  } else if (onNormalScreen_) {
    normalScreen_.append(chunk);
  }
  // The text is trimmed from the front, so only the newest `kMaxNormalScreenOutput` bytes are
  // kept.
  if (normalScreen_.size() > kMaxNormalScreenOutput) {
    normalScreen_.erase(0, normalScreen_.size() - kMaxNormalScreenOutput);
  }
}

std::string InteractiveSession::handoverDone() {
  // Only Handover moves to FullScreen. REPL and None get nothing back, and because `held_` is
  // emptied, a second call returns empty too.
  if (mode_ == Mode::Handover) mode_ = Mode::FullScreen;
  if (mode_ != Mode::FullScreen) return {};
  return std::exchange(held_, {});
}

void InteractiveSession::awaitResizeAnswer() {
  if (fullScreen()) awaitingAnswer_ = true;
}

std::string InteractiveSession::forwardKey(const tui::KeyMsg& key, bool& firstHeld,
                                           bool bracketedPaste) {
  firstHeld = false;
  std::string bytes = keyBytes(key, bracketedPaste);
  if (!awaitingAnswer_ || bytes.empty()) return bytes;
  // If the held keys would pass `kMaxHeldKeys`, everything held is written now, followed by this
  // key, and the wait ends. For example, 60 KiB held plus an 8 KiB paste is all written at once.
  if (heldKeys_.size() + bytes.size() > kMaxHeldKeys) return releaseKeys() + bytes;
  // `firstHeld` is true only for the first key held during a wait, so the caller arms the timer
  // once.
  firstHeld = heldKeys_.empty();
  heldKeys_ += bytes;
  return {};
}

std::string InteractiveSession::releaseKeys() {
  awaitingAnswer_ = false;
  return std::exchange(heldKeys_, {});
}

InteractiveSession::Output InteractiveSession::fullScreenOutput(std::string_view chunk,
                                                                bool commandEnded,
                                                                bool endsReported) {
  Output out;
  // The program's answer to the resize is a redraw. The rest of its first screen may still
  // arrive after the resize, so plain text does not count.
  if (awaitingAnswer_ && drawsFromAPosition(chunk)) out.keys = releaseKeys();
  // This is captured before `trackScreen` so that a screen switch inside this chunk can be logged.
  bool wasOnNormalScreen = onNormalScreen_;
  trackScreen(chunk);
  // During the handover the chunk has already updated the screen state and may have released keys;
  // only the writing is postponed.
  if (mode_ == Mode::Handover) {
    held_.append(chunk);
    out.wait = true;
    return out;
  }
  out.write = std::string(chunk);
  // When ends are reported, neither leaving the alternate screen nor a reset ends the session.
  if (endsReported) {
    if (commandEnded) {
      log_.Info("The shell reported the end of the full-screen command");
      out.leave = true;
    } else if (onNormalScreen_ != wasOnNormalScreen) {
      log_.Debug("Full-screen program {} the alternate screen while it runs",
                 onNormalScreen_ ? "left" : "re-entered");
    }
    return out;
  }
  // Without the shell's word, the program's own signs end the session.
  if (containsAltScreenOff(chunk)) {
    log_.Info("Detected alternate screen disable, exiting full-screen mode");
    out.leave = true;
    return out;
  }
  if (chunk.find("\x1b"
                 "c") != std::string_view::npos) {
    log_.Info("Detected terminal reset sequence, exiting full-screen mode");
    out.leave = true;
    return out;
  }
  // Turning off application cursor mode only marks the program as exiting. The session ends when a
  // prompt is seen, in this chunk or a later one, because the flag stays set on `program_`.
  if (program_ && chunk.find("\x1b[?1l") != std::string_view::npos) {
    log_.Info("Detected application cursor mode disable, marking program as exiting");
    program_->ProgramExiting = true;
  }
  if (program_ && program_->ProgramExiting && detectShellPrompt(chunk)) {
    log_.Info("Detected shell prompt after program exit, exiting full-screen mode");
    out.leave = true;
  }
  return out;
}

void InteractiveSession::enterREPL(std::shared_ptr<Block> block) {
  mode_ = Mode::REPL;
  if (block) block->setStatus("interactive");
}

void InteractiveSession::leave(int exitCode, std::string_view trailingOutput) {
  if (program_) {
    program_->IsActive = false;
    program_->ExitCode = exitCode;
    if (program_->Block) {
      if (!trailingOutput.empty()) {
        // The separating newline is added only when the block already has output.
        program_->Block->AppendOutput(program_->Block->hasOutput() ? "\n" : "");
        program_->Block->AppendOutput(trailingOutput);
      }
      program_->Block->MarkCompleted(exitCode);
    }
  }
  program_.reset();
  held_.clear();
  onNormalScreen_ = false;
  normalScreen_.clear();
  // Keys still held were for a program that is gone.
  (void)releaseKeys();
  mode_ = Mode::None;
}

std::string InteractiveSession::keyBytes(const tui::KeyMsg& key, bool bracketedPaste) const {
  switch (mode_) {
    // In REPL mode every key is passed on, and in None nothing is.
    case Mode::REPL:
      return ui::keyBytes(key, bracketedPaste);
    case Mode::Handover:
    case Mode::FullScreen:
      // Pieces of the terminal's answers to colour queries arrive as keys; they are not
      // typing.
      if (!key.paste && isOSCResponse(key.name())) return {};
      return ui::keyBytes(key, bracketedPaste);
    case Mode::None:
      break;
  }
  return {};
}

std::string InteractiveSession::view(const std::string& transcript, const std::string& screen,
                                     const std::string& statusLine) {
  // The three parts are stacked top to bottom, aligned left.
  return tui::joinVertical(tui::kLeft, {transcript, screen, statusLine});
}

}  // namespace tovi::ui
