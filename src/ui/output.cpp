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

namespace {

// The last line of a chunk as it shows on the screen, without styles or blanks.
std::string lastLineOf(std::string_view text) {
  size_t nl = text.find_last_of("\r\n");
  if (nl != std::string_view::npos) text.remove_prefix(nl + 1);
  return text::trimSpace(cleanLine(text));
}

// "user@host:~/src$" and "user@host:/tmp$" are the same prompt in another directory.
bool samePrompt(std::string_view a, std::string_view b) {
  if (a == b) return true;
  size_t colon = a.find(':');
  if (colon == std::string_view::npos || a.empty() || b.empty()) return false;
  return b.substr(0, colon + 1) == a.substr(0, colon + 1) && a.back() == b.back();
}

}  // namespace

tui::Cmd Model::handlePtyOutput(const std::string& chunk) {
  if (chunk.empty()) return listen();
  // The start of the chunk only: the log is never truncated, and a command printing
  // gigabytes would otherwise write them all to it again, quoted.
  logger.Debug("PTY output (len={}): {}", chunk.size(),
               lazyQuote(std::string_view(chunk).substr(0, kLoggedOutputBytes)));
  if (chunk.find(kPrecmdMarker) != std::string::npos) {
    updateCurrentWorkDir();
    notePrompt(chunk);
  }
  if (useCommandTracker && startup.ready() && !startup.installingHooks()) noteTrapSignals(chunk);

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
        updateViewport();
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
    // A prompt may come in a chunk after its status signal.
    if (std::string line = lastLineOf(shown); isShellPrompt(line)) lastPrompt = std::move(line);
    showBackgroundOutput(shown);
    return tui::batch({stateCmd, listen()});
  }

  // A command that ended in this same chunk only switched screens; there is no program
  // to hand the terminal to, and its block completes below.
  bool ended = useCommandTracker && commandTracker.IsDone();
  if (!interactiveDetector.IsScanComplete() && interactiveDetector.ScanOutput(s) && !ended) {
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
    showOutputAfterStatus(s);
    if (trapMissing) reinstallHooks(rearmTrapScript());
  } else if (promptWithoutStatus(chunk)) {
    completeTrackedCommand();
    reinstallHooks(injectedHookScript());
  }
  return tui::batch({stateCmd, listen()});
}

void Model::noteTrapSignals(std::string_view chunk) {
  constexpr std::string_view kInternalStart = "\x1b]777;preexec;__zodar_uroda_";
  size_t pos = 0;
  while (true) {
    size_t start = chunk.find(kInternalStart, pos);
    size_t status = chunk.find(kPrecmdMarker, pos);
    if (start == std::string_view::npos && status == std::string_view::npos) return;
    if (start < status) {
      internalStartSeen = true;
      pos = start + kInternalStart.size();
    } else {
      if (!internalStartSeen) trapMissing = true;
      internalStartSeen = false;
      pos = status + kPrecmdMarker.size();
    }
  }
}

// A background job may write right after the prompt that ends a command, into the same
// chunk; that is output while no command runs, not the end of the command's.
void Model::showOutputAfterStatus(std::string_view text) {
  size_t at = text.rfind(kPrecmdMarker);
  if (at == std::string_view::npos) return;
  size_t end = text.find('\a', at);
  if (end == std::string_view::npos) return;
  std::string rest = commandTracker.StripHookSignals(text.substr(end + 1));
  if (!promptText.empty() && rest.starts_with(promptText)) rest.erase(0, promptText.size());
  backgroundTail.clear();
  showBackgroundOutput(rest);
}

void Model::notePrompt(std::string_view chunk) {
  size_t at = chunk.rfind(kPrecmdMarker);
  size_t end = chunk.find('\a', at);
  if (end == std::string_view::npos) return;
  std::string_view after = chunk.substr(end + 1);
  if (!after.empty() && after.find('\n') == std::string_view::npos) promptText = after;
  std::string line = lastLineOf(after);
  if (isShellPrompt(line)) lastPrompt = std::move(line);
}

bool Model::promptWithoutStatus(std::string_view chunk) const {
  if (!commandTracker.IsRunning() || lastPrompt.empty() || echo.awaitingStart()) return false;
  if (chunk.find(kPrecmdMarker) != std::string_view::npos) return false;
  std::string line = lastLineOf(chunk);
  return isShellPrompt(line) && samePrompt(lastPrompt, line);
}

// The shell shows its prompt but no longer reports: the command is over, and the hooks
// go in again, with the start-up's noise discarded as at the first start.
void Model::reinstallHooks(const std::string& script) {
  logger.Warn(trapMissing ? "Status signal without the DEBUG trap: setting the trap again"
                          : "Shell prompt without a status signal: installing the hooks again");
  startup = ShellStartup();
  commandTracker.Reset();
  trapMissing = false;
  internalStartSeen = false;
  injectShellHooks(script);
}

void Model::showBackgroundOutput(std::string_view text) {
  constexpr size_t kMaxTail = 4096;
  // Until the shell is ready its output is the echo of the hook script and prompts.
  if (!shellReadyForCommands()) return;
  // A prompt that came in a chunk of its own is not part of what follows it on its line.
  if (!backgroundTail.empty() &&
      (backgroundTail == promptText || isShellPrompt(text::trimSpace(cleanLine(backgroundTail))))) {
    backgroundTail.clear();
  }
  backgroundTail.append(text);
  size_t end = backgroundTail.rfind('\n');
  if (end == std::string::npos) {
    if (backgroundTail.size() > kMaxTail) backgroundTail.erase(0, backgroundTail.size() - kMaxTail);
    return;
  }
  std::string lines =
      trimTrailingBreaks(cleanOutput(std::string_view(backgroundTail).substr(0, end)));
  backgroundTail.erase(0, end + 1);
  if (text::trimSpace(lines).empty()) return;
  const auto& blocks = transcript.blocks();
  if (backgroundBlock && !blocks.empty() && blocks.back() == backgroundBlock) {
    backgroundBlock->AppendOutput("\n" + lines);
  } else {
    backgroundBlock = transcript.add(NewInfoBlock(transcript.nextID(), lines), false);
  }
  updateViewport();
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
