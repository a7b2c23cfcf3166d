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
constexpr std::string_view kPrecmdMarker = "\x1b]777;precmd;";
}  // namespace

tui::Cmd Model::handlePtyOutput(const std::string& chunk) {
  if (chunk.empty()) return listen();
  // The start of the chunk only: the log is never truncated, and a command printing
  // gigabytes would otherwise write them all to it again, quoted.
  logger.Debug("PTY output (len={}): {}", chunk.size(),
               lazyQuote(std::string_view(chunk).substr(0, kLoggedOutputBytes)));
  if (chunk.find(kPrecmdMarker) != std::string::npos) updateCurrentWorkDir();

  tui::Cmd stateCmd;
  if (useCommandTracker) {
    if (commandTracker.ScanOutput(chunk)) stateCmd = handleCommandStateChange();
    startup.feed(chunk);
    if (startup.installingHooks() || !deferredCommand.empty()) {
      // Login messages, the echo of the hook script and the first prompts.
      if (startup.installingHooks() && commandTracker.IsDone()) {
        logger.Debug("Hooks initialization complete, shell ready");
        startup.hooksInstalled();
        commandTracker.Reset();
      }
      if (!startup.installingHooks() && !deferredCommand.empty() && shellReadyForCommands()) {
        std::string text = std::move(deferredCommand);
        deferredCommand.clear();
        commandTracker.Reset();
        if (currentBlock) commandTracker.MarkPending();
        if (Error err = writeCommand(text)) failSubmission(err);
      }
      return listen();
    }
  }

  if (inFullScreen()) return handleFullScreenOutput(chunk);
  if (phase == Phase::REPL) return handleREPLOutput(chunk);

  std::string s = chunk;
  std::string shown;
  if (useCommandTracker) {
    EchoFilter::Step step = echo.take(std::move(s), commandTracker, logger);
    s = std::move(step.text);
    shown = std::move(step.shown);
  } else {
    shown = commandTracker.StripHookSignals(s);
  }

  if (!currentBlock || currentBlock->Type() != BlockType::Command) {
    return tui::batch({stateCmd, listen()});
  }

  if (!interactiveDetector.IsScanComplete() && interactiveDetector.ScanOutput(s)) {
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
    pendingFullScreenOutput = s;
    return enterFullScreenMode(currentBlock->Input(), currentBlock);
  }

  if (!shown.empty()) {
    if (phase == Phase::Running) {
      emulatorWrite(shown);
      commandOutputBuffer.append(shown);
    } else {
      currentBlock->AppendOutput(cleanOutput(shown));
    }
    updateViewport();
  }

  if (!useCommandTracker) {
    handlePtyOutputFallback(shown);
  } else if (commandTracker.IsDone()) {
    completeTrackedCommand();
  }
  return tui::batch({stateCmd, listen()});
}

void Model::emulatorWrite(std::string_view bytes) {
  if (!shell || !shell->emulator()) return;
  // The screen then misses these bytes; the command's own output buffer still has them.
  if (Error err = shell->emulator()->Write(bytes)) {
    logger.Warn("Terminal emulator rejected output: {}", err.message());
  }
}

void Model::completeTrackedCommand() {
  if (phase == Phase::Running) {
    std::string out = trimTrailingBreaks(cleanOutput(commandOutputBuffer.str()));
    currentBlock->SetOutput(out);
    logger.Debug("Command completed, transferred {} bytes from buffer to block", out.size());
    commandOutputBuffer.clear();
  }
  stripShellPromptFromOutput();
  updateCurrentWorkDir();
  currentBlock->MarkCompleted(commandTracker.GetLastExitCode());
  logger.Info("Command completed with exit code {}", commandTracker.GetLastExitCode());
  currentBlock.reset();
  commandTracker.Reset();
  phase = Phase::Idle;
  if (shell && shell->emulator()) shell->emulator()->Reset();
  updateViewport();
}

void Model::stripShellPromptFromOutput() {
  if (!currentBlock || !currentBlock->HasOutput()) return;
  currentBlock->SetOutput(stripShellPrompt(currentBlock->Output(), logger));
}

void Model::handlePtyOutputFallback(const std::string& /*text*/) {
  std::string collected =
      phase == Phase::Running ? commandOutputBuffer.str() : currentBlock->Output();
  if (auto split = splitAtFinalPrompt(collected)) {
    currentBlock->SetOutput(cleanOutput(split->output));
    currentBlock->MarkCompleted(0);
    logger.Debug("Command completed, prompt detected: {}", lazyQuote(split->prompt));
    currentBlock.reset();
    phase = Phase::Idle;
    commandOutputBuffer.clear();
  }
  updateViewport();
}

tui::Cmd Model::handleCommandStateChange() {
  if (commandTracker.IsRunning()) {
    logger.Debug("Command started: {}", commandTracker.GetCurrentCommand());
    return tui::tick(CommandTracker::interactiveThreshold + std::chrono::milliseconds(100),
                     [](tui::Clock::time_point) -> tui::Msg { return InteractiveModeCheckMsg{}; });
  }
  logger.Debug("Command finished: exit code {}", commandTracker.GetLastExitCode());
  return nullptr;
}

}  // namespace tovi::ui
