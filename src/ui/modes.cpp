// Full-screen programs get the real terminal; commands that keep running are shown in
// the emulator view (REPL mode) with their keys forwarded.
#include <algorithm>
#include <chrono>

#include "base/format.h"
#include "base/text.h"
#include "ui/model.h"
#include "ui/output_text.h"
#include "ui/prompt.h"

namespace tovi::ui {

// What leaving full-screen or REPL mode has in common: no command in flight, a fresh
// emulator and editor, and the layout of the normal view.
void Model::returnToNormalMode() {
  phase = Phase::Idle;
  currentBlock.reset();
  echo.reset();
  if (useCommandTracker) commandTracker.Reset();
  if (shell && shell->emulator()) shell->emulator()->Reset();
  input.reset();
  input.setPlaceholder(currentPrompt);
  input.focus();
  updateSizes();
  updateViewport();
}

tui::Cmd Model::enterFullScreenMode(const std::string& command, std::shared_ptr<Block> block) {
  logger.Debug(
      "Entering full-screen mode for: {}, pendingOutput len={}, current PTY size: {}x{}, "
      "terminal size: {}x{}",
      lazyQuote(command), pendingFullScreenOutput.size(), lastPtyCols, lastPtyRows, width, height);
  // The program's output is held until the terminal has left the alternate screen.
  phase = Phase::FullScreenHandover;
  // The program gets the whole terminal, so it must learn the whole terminal's size.
  updateSizes();
  fullScreenSession = std::make_unique<FullScreenSession>();
  fullScreenSession->Command = command;
  fullScreenSession->StartTime = std::chrono::system_clock::now();
  fullScreenSession->Block = block;
  if (block) block->SetStatus("fullscreen");
  currentBlock.reset();

  interactiveDetector.ResetScan();
  commandOutputBuffer.clear();
  if (shell && shell->emulator()) shell->emulator()->Reset();
  input.reset();

  return tui::sequence({tui::releaseTerminal(), tui::tick(std::chrono::milliseconds(50),
                                                          [](tui::Clock::time_point) -> tui::Msg {
                                                            return FullScreenReadyMsg{};
                                                          })});
}

tui::Cmd Model::handleFullScreenReady() {
  if (phase == Phase::FullScreenHandover) phase = Phase::FullScreen;
  std::vector<tui::Cmd> cmds{tui::clearForProgram()};
  if (!pendingFullScreenOutput.empty() && phase == Phase::FullScreen) {
    logger.Debug("FullScreenReadyMsg: Writing pending full-screen output ({} bytes)",
                 pendingFullScreenOutput.size());
    cmds.push_back(tui::writeRaw(std::move(pendingFullScreenOutput)));
    pendingFullScreenOutput.clear();
  } else {
    logger.Debug("FullScreenReadyMsg: No pending output (len={}, mode={})",
                 pendingFullScreenOutput.size(), static_cast<int>(interactiveMode()));
  }
  if (phase == Phase::FullScreen && useCommandTracker && commandTracker.IsDone()) {
    // The command ended while the terminal was being handed over.
    logger.Info("Command ended before the handover completed, exiting full-screen mode");
    cmds.push_back(doExitFullScreenMode());
    return tui::sequence(std::move(cmds));
  }
  // The next read starts only once the bytes before it are on the terminal, so the
  // program's output keeps its order.
  cmds.push_back(listen());
  return tui::sequence(std::move(cmds));
}

tui::Cmd Model::handleFullScreenOutput(const std::string& s) {
  if (phase == Phase::FullScreenHandover) {
    pendingFullScreenOutput += s;
    return listen();
  }
  tui::Cmd write = tui::writeRaw(s);
  if (containsAltScreenOff(s)) {
    logger.Info("Detected alternate screen disable, exiting full-screen mode");
    return tui::sequence({write, doExitFullScreenMode()});
  }
  if (s.find("\x1b"
             "c") != std::string::npos) {
    logger.Info("Detected terminal reset sequence, exiting full-screen mode");
    return tui::sequence({write, doExitFullScreenMode()});
  }
  if (fullScreenSession && s.find("\x1b[?1l") != std::string::npos) {
    logger.Info("Detected application cursor mode disable, marking program as exiting");
    fullScreenSession->ProgramExiting = true;
  }
  if (useCommandTracker && commandTracker.IsDone()) {
    logger.Info("Detected precmd hook in full-screen mode, exiting full-screen mode");
    return tui::sequence({write, doExitFullScreenMode()});
  }
  if (fullScreenSession && fullScreenSession->ProgramExiting && detectShellPrompt(s)) {
    logger.Info("Detected shell prompt after program exit, exiting full-screen mode");
    return tui::sequence({write, doExitFullScreenMode()});
  }
  return tui::sequence({write, listen()});
}

tui::Cmd Model::doExitFullScreenMode() {
  logger.Info("Exiting full-screen mode");
  if (fullScreenSession) {
    fullScreenSession->IsActive = false;
    fullScreenSession->ExitCode = 0;
    if (fullScreenSession->Block) fullScreenSession->Block->MarkCompleted(0);
  }
  fullScreenSession.reset();
  pendingFullScreenOutput.clear();
  returnToNormalMode();

  logger.Debug("doExitFullScreenMode: Reset main screen state before entering alt screen");
  return tui::batch({tui::restoreTerminal(), listen()});
}

tui::Cmd Model::checkAndEnterREPLMode() {
  if (interactiveMode() != InteractiveMode::None || !useCommandTracker ||
      !commandTracker.IsRunning() || !currentBlock || currentBlock->Type() != BlockType::Command) {
    return nullptr;
  }
  bool fullScreen = interactiveDetector.GetDetectedMode() == InteractiveMode::FullScreen;
  switch (commandTracker.GetInteractiveMode(fullScreen)) {
    case InteractiveMode::REPL: {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
          commandTracker.GetRunningDuration());
      logger.Info("Timer triggered: command running for {}ms, entering REPL mode", ms.count());
      return enterREPLMode(currentBlock->Input(), currentBlock);
    }
    case InteractiveMode::FullScreen:
      logger.Info("Timer triggered: entering full-screen mode");
      return enterFullScreenMode(currentBlock->Input(), currentBlock);
    default:
      return nullptr;
  }
}

tui::Cmd Model::enterREPLMode(const std::string& command, std::shared_ptr<Block> block) {
  logger.Info("Entering REPL mode for: {}", lazyQuote(command));
  phase = Phase::REPL;
  if (block) block->SetStatus("interactive");
  commandOutputBuffer.clear();

  auto cols = static_cast<uint16_t>(std::max(width - 4, 40));
  auto rows = static_cast<uint16_t>(std::max(height - 3, 5));
  if (shell && shell->emulator()) {
    shell->emulator()->Resize(cols, rows);
    logger.Debug("Terminal emulator resized for REPL: {}x{}", cols, rows);
  }
  if (shell && !shell->resize(rows, cols)) {
    lastPtyRows = rows;
    lastPtyCols = cols;
  }
  input.reset();
  updateViewport();
  return listen();
}

tui::Cmd Model::handleREPLOutput(std::string s) {
  const std::string raw = s;
  // The prompt after the status signal is not the program's: on the emulator's screen it
  // would share a line with output that ends without a line feed and take it along.
  if (useCommandTracker) s = commandTracker.ContinuedCommandOutput(s);
  if (!s.empty()) emulatorWrite(s);
  if (useCommandTracker && commandTracker.IsDone()) {
    logger.Info("REPL exited with code {}", commandTracker.GetLastExitCode());
    return doExitREPLMode();
  }
  if (useCommandTracker && promptWithoutStatus(raw)) {
    tui::Cmd next = doExitREPLMode();
    reinstallHooks(injectedHookScript());
    return next;
  }
  return listen();
}

tui::Cmd Model::doExitREPLMode() {
  logger.Info("Exiting REPL mode");
  if (currentBlock) {
    if (shell && shell->emulator()) {
      std::string screen = trimTrailingBreaks(cleanOutput(shell->emulator()->GetVisibleContent()));
      if (!screen.empty()) {
        currentBlock->SetOutput(screen);
        logger.Debug("Transferred {} bytes from emulator to history block", screen.size());
      }
    }
    stripShellPromptFromOutput();
    currentBlock->MarkCompleted(useCommandTracker ? commandTracker.GetLastExitCode() : 0);
  }
  returnToNormalMode();
  return listen();
}

}  // namespace tovi::ui
