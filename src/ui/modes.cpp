// Full-screen programs get the real terminal; commands that keep running are shown in
// the emulator view (REPL mode) with their keys forwarded.
#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>

#include "base/format.h"
#include "base/text.h"
#include "ui/model.h"
#include "ui/output_text.h"
#include "ui/prompt.h"

namespace tovi::ui {

// What leaving full-screen or REPL mode has in common: no command in flight, a fresh
// emulator and editor, and the layout of the normal view.
void Model::returnToNormalMode() {
  // What a full-screen command printed after its program's screen ("vim -c cq; echo $?")
  // belongs to its block, up to the shell's status signal.
  std::string after =
      trimTrailingBreaks(cleanOutput(session.continuedOutput(interactive.normalScreenOutput())));
  after.erase(0, std::min(after.size(), after.find_first_not_of("\n")));
  interactive.leave(session.ended() ? session.exitCode() : 0, after);
  commandRunning = false;
  currentBlock.reset();
  finishCommand();
  if (shell && shell->emulator()) shell->emulator()->Reset();
  input.reset();
  input.setPlaceholder(currentPrompt);
  input.focus();
  updateSizes();
  updateViewport();
}

tui::Cmd Model::enterFullScreenMode(const std::string& command, std::shared_ptr<Block> block,
                                    std::string firstOutput) {
  logger.Debug(
      "Entering full-screen mode for: {}, pendingOutput len={}, current PTY size: {}x{}, "
      "terminal size: {}x{}",
      lazyQuote(command), firstOutput.size(), size.shellCols(), size.shellRows(), size.width(), size.height());
  // The program's output is held until the terminal has left the alternate screen.
  commandRunning = false;
  interactive.enterFullScreen(command, std::move(block), std::move(firstOutput));
  currentBlock.reset();

  interactive.detector().ResetScan();
  session.commandOutput().clear();
  if (shell && shell->emulator()) shell->emulator()->Reset();
  followFullScreenModes(interactive.heldOutput());
  input.reset();

  return tui::sequence({tui::releaseTerminal(), tui::tick(std::chrono::milliseconds(50),
                                                          [](tui::Clock::time_point) -> tui::Msg {
                                                            return FullScreenReadyMsg{};
                                                          })});
}

tui::Cmd Model::handleFullScreenReady() {
  std::vector<tui::Cmd> cmds{tui::clearForProgram()};
  size_t held = interactive.heldBytes();
  if (std::string first = interactive.handoverDone(); !first.empty()) {
    logger.Debug("FullScreenReadyMsg: Writing pending full-screen output ({} bytes)", first.size());
    cmds.push_back(tui::writeRaw(std::move(first)));
  } else {
    logger.Debug("FullScreenReadyMsg: No pending output (len={}, mode={})", held,
                 static_cast<int>(interactiveMode()));
  }
  if (phase() == Phase::FullScreen && session.ended()) {
    // The command ended while the terminal was being handed over.
    logger.Info("Command ended before the handover completed, exiting full-screen mode");
    cmds.push_back(doExitFullScreenMode());
    return tui::sequence(std::move(cmds));
  }
  // The program gets the whole terminal, so it must learn the whole terminal's size. By
  // now it has drawn its first screen and waits for keys: a program such as less that is
  // still starting when the resize comes handles it only with the next key, and drops
  // that key.
  uint16_t oldCols = size.shellCols(), oldRows = size.shellRows();
  updateSizes();
  if (size.shellDiffers(oldRows, oldCols)) interactive.awaitResizeAnswer();
  // The next read starts only once the bytes before it are on the terminal, so the
  // program's output keeps its order.
  cmds.push_back(listen());
  return tui::sequence(std::move(cmds));
}

tui::Cmd Model::handleFullScreenOutput(const ShellSession::Chunk& out) {
  followFullScreenModes(out.text);
  InteractiveSession::Output o =
      interactive.fullScreenOutput(out.text, out.ended, session.tracking());
  writeProgramKeys(o.keys);
  if (o.wait) return listen();
  tui::Cmd write = tui::writeRaw(std::move(o.write));
  if (o.leave) return tui::sequence({write, doExitFullScreenMode()});
  return tui::sequence({write, listen()});
}

void Model::writeProgramKeys(const std::string& bytes) {
  if (bytes.empty() || !shell) return;
  if (Error err = shell->write(bytes)) {
    logger.Error("Failed to write to PTY in full-screen mode: {}", err.message());
  }
}

tui::Cmd Model::doExitFullScreenMode() {
  logger.Info("Exiting full-screen mode");
  // Leaving completes the program's block.
  returnToNormalMode();

  logger.Debug("doExitFullScreenMode: Reset main screen state before entering alt screen");
  return tui::batch({tui::restoreTerminal(), listen()});
}

tui::Cmd Model::checkAndEnterREPLMode() {
  if (interactiveMode() != InteractiveMode::None || !session.tracking() || !session.running() ||
      !currentBlock || currentBlock->Type() != BlockType::Command) {
    return nullptr;
  }
  bool fullScreen = interactive.detector().GetDetectedMode() == InteractiveMode::FullScreen;
  switch (session.interactiveMode(fullScreen)) {
    case InteractiveMode::REPL: {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(session.runningFor());
      logger.Info("Timer triggered: command running for {}ms, entering REPL mode", ms.count());
      return enterREPLMode(currentBlock->Input(), currentBlock);
    }
    case InteractiveMode::FullScreen:
      logger.Info("Timer triggered: entering full-screen mode");
      return enterFullScreenMode(currentBlock->Input(), currentBlock, "");
    default:
      return nullptr;
  }
}

tui::Cmd Model::enterREPLMode(const std::string& command, std::shared_ptr<Block> block) {
  logger.Info("Entering REPL mode for: {}", lazyQuote(command));
  commandRunning = false;
  interactive.enterREPL(block);
  // The output so far stays: the block keeps all of it, not only the last screen.

  auto cols = static_cast<uint16_t>(std::max(size.width() - 4, 40));
  auto rows = static_cast<uint16_t>(std::max(size.height() - 3, 5));
  if (shell && shell->emulator()) {
    shell->emulator()->Resize(cols, rows);
    logger.Debug("Terminal emulator resized for REPL: {}x{}", cols, rows);
  }
  size.resizeShell(shell.get(), rows, cols);
  input.reset();
  updateViewport();
  return listen();
}

tui::Cmd Model::handleREPLOutput(const ShellSession::Chunk& out) {
  tui::Cmd requests;
  if (!out.shown.empty()) {
    requests = emulatorWrite(out.shown);
    session.commandOutput().append(out.shown);
  }
  if (out.ended) {
    logger.Info("REPL exited with code {}", session.exitCode());
    return tui::batch({requests, doExitREPLMode()});
  }
  // The shell no longer reports; leaving the mode types the hooks in again.
  if (out.hooksLost) return tui::batch({requests, doExitREPLMode()});
  return tui::batch({requests, listen()});
}

// The hooks have not reported. A shell that is no longer bash (the profile exec'd sh or
// tmux) will never run them; bash itself may still be busy with a slow profile, and gets
// a few more rounds. Without hooks the shell is used directly in the emulator view.
tui::Cmd Model::handleHookCheck() {
  constexpr int kRounds = 3;
  if (!session.awaitingHooks() || shellClosed) return nullptr;
  std::string reason;
  std::optional<std::string> program = shell ? shell->program() : std::nullopt;
  std::string name = program ? std::filesystem::path(*program).filename().string() : "";
  if (program && !name.starts_with("bash")) {
    reason = fmt::format("the profile replaced bash with {}", *program);
  } else if (session.nextHookCheck() < kRounds) {
    return tui::tick(kHookAnswerWait,
                     [](tui::Clock::time_point) -> tui::Msg { return HookCheckMsg{}; });
  } else {
    reason = fmt::format("no answer from them within {} s", kRounds * kHookAnswerWait.count());
  }
  logger.Warn("Hooks not accepted: {}", reason);
  std::string earlier = session.abandonHooks();
  addInfoBlock(fmt::format(
      "the login shell did not accept tovi's hooks: {}; commands run in REPL mode", reason));
  // Commands typed meanwhile were written for a shell that reports; none of them ran.
  std::deque<std::shared_ptr<Block>> dropped;
  if (session.inFlight()) dropped = session.withdraw();
  if (currentBlock) dropped.push_front(currentBlock);
  for (auto& b : dropped) {
    b->SetOutput("Not run: the shell did not accept tovi's hooks");
    b->setStatus("error");
  }
  currentBlock = transcript.add(
      NewCommandBlock(transcript.nextID(), currentPrompt, program ? name : std::string("bash")));
  tui::Cmd cmd = enterREPLMode(currentBlock->Input(), currentBlock);
  // What the shell showed so far, its prompt included, so the screen is not blank.
  tui::Cmd requests = emulatorWrite(earlier);
  updateViewport();
  return tui::batch({cmd, requests});
}

tui::Cmd Model::doExitREPLMode() {
  logger.Info("Exiting REPL mode");
  if (currentBlock) {
    // Everything the command printed, in order (what scrolled off the screen too), within
    // the buffer's bound and with its note when that cut the start.
    std::string all = trimTrailingBreaks(cleanOutput(session.commandOutput().str()));
    session.commandOutput().clear();
    if (all.empty() && shell && shell->emulator()) {
      all = trimTrailingBreaks(cleanOutput(shell->emulator()->GetVisibleContent()));
    }
    if (!all.empty()) {
      currentBlock->SetOutput(all);
      logger.Debug("Transferred {} bytes of output to the history block", all.size());
    }
    stripShellPromptFromOutput();
    currentBlock->MarkCompleted(session.tracking() ? session.exitCode() : 0);
  }
  returnToNormalMode();
  return listen();
}

}  // namespace tovi::ui
