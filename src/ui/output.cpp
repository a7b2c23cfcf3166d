// What each chunk of the shell's output means: hook noise, the echo of a typed command,
// output of the running command, or its end.
#include <algorithm>
#include <chrono>

#include "base/format.h"
#include "base/text.h"
#include "ui/model.h"
#include "ui/output_text.h"
#include "ui/prompt.h"

namespace tovi::ui {

namespace {
constexpr size_t kLoggedOutputBytes = 256;
}  // namespace

tui::Cmd Model::handlePtyOutput(const std::string& chunk) {
  if (chunk.empty()) return listen();
  // The start of the chunk only: the log is never truncated, and a command printing
  // gigabytes would otherwise write them all to it again, quoted.
  logger.Debug("PTY output (len={}): {}", chunk.size(),
               lazyQuote(std::string_view(chunk).substr(0, kLoggedOutputBytes)));
  ShellSession::View view = inFullScreen()           ? ShellSession::View::FullScreen
                            : phase() == Phase::REPL ? ShellSession::View::REPL
                                                     : ShellSession::View::Normal;
  ShellSession::Chunk out = session.feed(chunk, view);
  if (out.promptSignal) updateCurrentWorkDir();
  if (!out.banner.empty()) {
    addInfoBlock(out.banner);
    updateViewport();
  }
  if (out.startupNoise) {
    if (!out.write.empty()) {
      // The held command reaches the shell now; its block leaves the transcript for the
      // command's screen.
      updateViewport();
      if (Error err = shell->write(out.write)) failSubmission(err);
    }
    return listen();
  }
  tui::Cmd stateCmd = out.started ? scheduleInteractiveModeCheck() : nullptr;

  if (inFullScreen()) return handleFullScreenOutput(out);
  if (phase() == Phase::REPL) return handleREPLOutput(out);

  if (!session.inFlight()) {
    showBackgroundOutput(out.background);
    return tui::batch({stateCmd, listen()});
  }

  // A command that ended in this same chunk only switched screens; there is no program
  // to hand the terminal to, and its block completes below.
  std::string& s = out.text;
  if (!interactive.detector().IsScanComplete() && interactive.detector().ScanOutput(s) && !out.ended) {
    logger.Info("Detected full-screen mode from ANSI sequences, output len={}", s.size());
    struct Marker {
      std::string_view seq;
      const char* note;
    };
    static constexpr Marker kMarkers[] = {
        {"\x1b[?1049h", ""}, {"\x1b[?47h", " (old)"}, {"\x1b[?1047h", " (variant)"}};
    for (const auto& m : kMarkers) {
      size_t pos = s.find(m.seq);
      if (pos == std::string::npos) continue;
      if (pos > 0) {
        logger.Info("Trimming {} bytes before alt screen sequence{}", pos, m.note);
        s.erase(0, pos);
      }
      break;
    }
    return enterFullScreenMode(currentBlock->Input(), currentBlock, std::move(s));
  }

  tui::Cmd requests;
  // A program that came and went within this chunk drew on the alternate screen; only
  // what was printed on the normal screen is the command's output.
  if (out.shown.find("\x1b[?") != std::string::npos) out.shown = withoutAlternateScreen(out.shown);
  if (!out.shown.empty()) {
    if (phase() == Phase::Running) {
      requests = emulatorWrite(out.shown);
      session.commandOutput().append(out.shown);
    } else {
      currentBlock->AppendOutput(cleanOutput(out.shown));
    }
    updateViewport();
  }

  if (!session.tracking()) {
    handlePtyOutputFallback(out.shown);
  } else if (out.ended || out.hooksLost) {
    completeTrackedCommand();
    showBackgroundOutput(out.background);
  }
  return tui::batch({stateCmd, requests, listen()});
}

// The command is over for the shell session too; when it found the hooks gone, they are
// typed in again.
void Model::finishCommand() {
  std::string script = session.finish();
  if (!script.empty()) injectShellHooks(script);
}

void Model::showBackgroundOutput(const std::string& lines) {
  if (lines.empty()) return;
  const auto& blocks = transcript.blocks();
  if (backgroundBlock && !blocks.empty() && blocks.back() == backgroundBlock) {
    backgroundBlock->AppendOutput("\n" + lines);
  } else {
    backgroundBlock = transcript.add(NewInfoBlock(transcript.nextID(), lines), false);
  }
  updateViewport();
}

tui::Cmd Model::emulatorWrite(std::string_view bytes) {
  if (!shell || !shell->emulator()) return nullptr;
  terminal::TerminalEmulator& em = *shell->emulator();
  // The screen then misses these bytes; the command's own output buffer still has them.
  if (Error err = em.Write(bytes)) {
    logger.Warn("Terminal emulator rejected output: {}", err.message());
  }
  terminal::TerminalEmulator::Requests req = em.takeRequests();
  if (!req.answers.empty()) {
    if (Error err = shell->write(req.answers)) {
      logger.Error("Failed to answer the running program's terminal query: {}", err.message());
    } else {
      logger.Debug("Answered the running program's terminal query ({} bytes)", req.answers.size());
    }
  }
  std::vector<tui::Cmd> cmds;
  if (req.bell) cmds.push_back(tui::ringBell());
  if (req.title) cmds.push_back(tui::setWindowTitle(std::move(*req.title)));
  return tui::batch(std::move(cmds));
}

void Model::followFullScreenModes(std::string_view bytes) {
  if (!shell || !shell->emulator() || bytes.empty()) return;
  (void)shell->emulator()->Write(bytes);
  (void)shell->emulator()->takeRequests();
}

bool Model::programWantsMarkedPaste() const {
  return shell && shell->emulator() && shell->emulator()->bracketedPaste();
}

void Model::completeTrackedCommand() {
  if (phase() == Phase::Running) {
    std::string out = trimTrailingBreaks(cleanOutput(session.commandOutput().str()));
    currentBlock->SetOutput(out);
    logger.Debug("Command completed, transferred {} bytes from buffer to block", out.size());
    session.commandOutput().clear();
  }
  stripShellPromptFromOutput();
  updateCurrentWorkDir();
  currentBlock->MarkCompleted(session.exitCode());
  logger.Info("Command completed with exit code {}", session.exitCode());
  currentBlock.reset();
  commandRunning = false;
  finishCommand();
  if (shell && shell->emulator()) shell->emulator()->Reset();
  updateViewport();
}

void Model::stripShellPromptFromOutput() {
  if (!currentBlock || !currentBlock->hasOutput()) return;
  currentBlock->SetOutput(
      session.withoutLostPrompt(stripShellPrompt(currentBlock->Output(), logger)));
}

void Model::handlePtyOutputFallback(const std::string& /*text*/) {
  std::string collected =
      phase() == Phase::Running ? session.commandOutput().str() : currentBlock->Output();
  if (auto split = splitAtFinalPrompt(collected)) {
    currentBlock->SetOutput(cleanOutput(split->output));
    currentBlock->MarkCompleted(0);
    logger.Debug("Command completed, prompt detected: {}", lazyQuote(split->prompt));
    currentBlock.reset();
    commandRunning = false;
    session.commandOutput().clear();
    finishCommand();
  }
  updateViewport();
}

tui::Cmd Model::scheduleInteractiveModeCheck() {
  return tui::tick(CommandTracker::interactiveThreshold + std::chrono::milliseconds(100),
                   [](tui::Clock::time_point) -> tui::Msg { return InteractiveModeCheckMsg{}; });
}

}  // namespace tovi::ui
