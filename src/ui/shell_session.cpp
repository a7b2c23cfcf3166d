#include "ui/shell_session.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "ui/output_text.h"
#include "ui/prompt.h"

namespace tovi::ui {

namespace {

constexpr std::string_view kPrecmdMarker = "\x1b]777;precmd;";
constexpr std::string_view kStartMarker = "\x1b]777;preexec;";
constexpr std::string_view kInternalStart = "\x1b]777;preexec;__zodar_uroda_";
constexpr size_t kMaxBackgroundTail = 4096;
constexpr size_t kMaxPrompt = 1024;
constexpr size_t kMaxStartupText = 64 * 1024;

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

ShellSession::ShellSession(std::function<Clock::time_point()> now, logger::Logger log)
    : log_(std::move(log)) {
  tracker_.setClock(std::move(now));
}

void ShellSession::hooksSent(bool written) {
  tracking_ = written;
  if (written) startup_.hooksSent();
}

std::string ShellSession::commandBytes(const std::string& command) {
  std::string bytes(kDiscardPendingLine);
  if (command.find('\n') != std::string::npos) {
    // As one bracketed paste, the lines reach bash's line editor as a single entry: bash
    // runs them all before its next prompt, so one status signal ends the whole block.
    bytes += "\x1b[200~" + command + "\x1b[201~";
  } else {
    bytes += command;
  }
  return bytes + "\r";
}

ShellSession::Submission ShellSession::submit(std::shared_ptr<Block> block) {
  if (held() || !queue_.empty()) {
    // The shell has not taken the command before this one yet; this one waits its turn.
    log_.Debug("Command queued behind the held one: {}", lazyQuote(block->Input()));
    queue_.push_back(std::move(block));
    return {Submitted::Queued, {}};
  }
  return start(block->Input());
}

ShellSession::Submission ShellSession::start(const std::string& command) {
  // What is left of the output before it is the prompt and the editor's echo.
  backgroundTail_.clear();
  inFlight_ = true;
  echo_.expect(command);
  if (tracking_) tracker_.MarkPending();
  if (!ready()) {
    // Written once the shell has read the hooks, so its start and end signals are not
    // discarded with the start-up noise.
    heldCommand_ = command;
    return {Submitted::Held, {}};
  }
  return {Submitted::Write, commandBytes(command)};
}

ShellSession::Next ShellSession::nextQueued() {
  if (inFlight_ || queue_.empty()) return {};
  auto block = std::move(queue_.front());
  queue_.pop_front();
  Submission s = start(block->Input());
  return {std::move(block), std::move(s.bytes)};
}

std::deque<std::shared_ptr<Block>> ShellSession::withdraw() {
  log_.Debug("Withdrew {} command(s) before the shell was ready", 1 + queue_.size());
  heldCommand_.clear();
  inFlight_ = false;
  echo_.reset();
  tracker_.Reset();
  return std::exchange(queue_, {});
}

std::string ShellSession::finish() {
  inFlight_ = false;
  heldCommand_.clear();
  echo_.reset();
  if (!tracking_) return {};
  tracker_.Reset();
  if (!hooksLost_ && !trapMissing_) return {};
  // The hooks go in again, with the start-up's noise discarded as at the first start.
  std::string script;
  if (hooksLost_) {
    log_.Warn("Shell prompt without a status signal: installing the hooks again");
    script = injectedHookScript();
  } else {
    log_.Warn("Status signal without the DEBUG trap: setting the trap again");
    script = rearmTrapScript();
  }
  hooksLost_ = false;
  trapMissing_ = false;
  internalStartSeen_ = false;
  startup_ = ShellStartup();
  return script;
}

bool ShellSession::ownsKeys() const {
  return !held() && tracking_ && inFlight_ && (tracker_.IsRunning() || tracker_.IsPending());
}

ShellSession::Chunk ShellSession::feed(std::string_view chunk, View view) {
  Chunk c;
  c.promptSignal = chunk.find(kPrecmdMarker) != std::string_view::npos;
  notePrompt(chunk);
  if (tracking_ && startup_.ready() && !startup_.installingHooks()) noteTrapSignals(chunk);

  const bool wasReady = ready();
  if (tracking_ && startup_.installingHooks()) noteStartup(chunk);
  if (tracking_) {
    if (tracker_.ScanOutput(chunk)) {
      c.started = tracker_.IsRunning();
      if (c.started) {
        log_.Debug("Command started: {}", tracker_.GetCurrentCommand());
      } else {
        log_.Debug("Command finished: exit code {}", tracker_.GetLastExitCode());
      }
    }
    startup_.feed(chunk);
    if (startup_.installingHooks() || held()) {
      // Login messages, the echo of the hook script and the first prompts.
      if (startup_.installingHooks() && tracker_.IsDone()) {
        log_.Debug("Hooks initialization complete, shell ready");
        startup_.hooksInstalled();
        tracker_.Reset();
      }
      if (!startup_.installingHooks() && held() && ready()) {
        std::string command = std::exchange(heldCommand_, {});
        tracker_.Reset();
        if (inFlight_) tracker_.MarkPending();
        c.write = commandBytes(command);
      }
      if (ready()) c.banner = takeBanner();
      c.startupNoise = true;
      return c;
    }
  }

  const bool becameReady = !wasReady && ready();
  if (becameReady) c.banner = takeBanner();
  if (view == View::FullScreen) {
    c.text = std::string(chunk);
    c.ended = ended();
    return c;
  }
  if (view == View::REPL) {
    // The prompt after the status signal is not the program's: on the emulator's screen it
    // would share a line with output that ends without a line feed and take it along.
    c.shown = continuedOutput(chunk);
    c.ended = ended();
    c.hooksLost = tracking_ && promptWithoutStatus(chunk);
    if (c.hooksLost) hooksLost_ = true;
    return c;
  }

  if (tracking_) {
    EchoFilter::Step step = echo_.take(std::string(chunk), tracker_, log_);
    c.text = std::move(step.text);
    c.shown = std::move(step.shown);
  } else {
    c.text = std::string(chunk);
    c.shown = tracker_.StripHookSignals(chunk);
  }

  if (!inFlight_) {
    // What came before the status signal that made the shell ready is the start-up's.
    c.background = tracking_ ? idleOutput(c.text) : backgroundLines(c.shown);
    return c;
  }
  if (!tracking_) return c;
  if (tracker_.IsDone()) {
    c.ended = true;
    c.background = idleOutput(c.text);
  } else if (promptWithoutStatus(chunk)) {
    c.hooksLost = true;
    hooksLost_ = true;
  }
  return c;
}

// The prompt follows a status signal, in the same chunk or in the next ones (bash may write
// the mode switch before it and the prompt apart).
void ShellSession::notePrompt(std::string_view chunk) {
  size_t at = chunk.rfind(kPrecmdMarker);
  if (at != std::string_view::npos) {
    // The prompt before this signal never showed the mark: the prompt is no longer the
    // one the hooks marked (a prompt command of the user's sets PS1 after them).
    if (promptDue_ && marksPrompts_ && !promptSoFar_.empty()) marksPrompts_ = false;
    size_t end = chunk.find('\a', at);
    promptSoFar_ =
        end == std::string_view::npos ? std::string() : std::string(chunk.substr(end + 1));
    promptDue_ = end != std::string_view::npos;
  } else if (promptDue_) {
    promptSoFar_.append(chunk);
  } else {
    return;
  }
  if (!promptDue_) return;
  if (size_t mark = promptSoFar_.find(kPromptEndMark); mark != std::string::npos) {
    promptDue_ = false;
    marksPrompts_ = true;
    promptText_ = promptSoFar_.substr(0, mark);
    lastPrompt_ = lastLineOf(promptText_);
    return;
  }
  if (promptSoFar_.size() < kMaxPrompt && (marksPrompts_ || lastLineOf(promptSoFar_).empty())) {
    return;
  }
  std::string line = lastLineOf(promptSoFar_);
  promptDue_ = false;
  marksPrompts_ = false;
  if (promptSoFar_.find('\n') == std::string::npos) promptText_ = promptSoFar_;
  if (isShellPrompt(line)) lastPrompt_ = std::move(line);
}

void ShellSession::noteTrapSignals(std::string_view chunk) {
  size_t pos = 0;
  while (true) {
    size_t start = chunk.find(kInternalStart, pos);
    size_t status = chunk.find(kPrecmdMarker, pos);
    if (start == std::string_view::npos && status == std::string_view::npos) return;
    if (start < status) {
      internalStartSeen_ = true;
      pos = start + kInternalStart.size();
    } else {
      if (!internalStartSeen_) trapMissing_ = true;
      internalStartSeen_ = false;
      pos = status + kPrecmdMarker.size();
    }
  }
}

bool ShellSession::promptWithoutStatus(std::string_view chunk) const {
  if (!tracker_.IsRunning() || echo_.awaitingStart()) return false;
  if (chunk.find(kPrecmdMarker) != std::string_view::npos) return false;
  // The mark stays in PS1 when the prompt command is gone (unset PROMPT_COMMAND, or a
  // sourced .bashrc that sets its own).
  // Only after the command's start: the prompt it was typed at may come in the same chunk.
  if (size_t mark = chunk.rfind(kPromptEndMark); mark != std::string_view::npos) {
    size_t start = chunk.rfind(kStartMarker);
    if (start == std::string_view::npos || start < mark) return true;
  }
  if (lastPrompt_.empty()) return false;
  std::string line = lastLineOf(chunk);
  if (line.empty()) return false;
  // A marked prompt was seen whole, so its last line is known whatever it ends with
  // (exec bash shows the same prompt without the mark).
  if (marksPrompts_ && line == lastPrompt_) return true;
  return isShellPrompt(line) && samePrompt(lastPrompt_, line);
}

std::string ShellSession::backgroundLines(std::string_view text) {
  // Until the shell is ready its output is the echo of the hook script and prompts.
  if (!ready()) return {};
  // A prompt that came in a chunk of its own is not part of what follows it on its line.
  if (!marksPrompts_ && !backgroundTail_.empty() &&
      (backgroundTail_ == promptText_ ||
       isShellPrompt(text::trimSpace(cleanLine(backgroundTail_))))) {
    backgroundTail_.clear();
  }
  backgroundTail_.append(text);
  size_t end = backgroundTail_.rfind('\n');
  if (end == std::string::npos) {
    if (backgroundTail_.size() > kMaxBackgroundTail) {
      backgroundTail_.erase(0, backgroundTail_.size() - kMaxBackgroundTail);
    }
    return {};
  }
  std::string lines =
      trimTrailingBreaks(cleanOutput(std::string_view(backgroundTail_).substr(0, end)));
  backgroundTail_.erase(0, end + 1);
  if (text::trimSpace(lines).empty()) return {};
  return lines;
}

// Output while no command is in flight: a status signal (the end of the command that
// was) and the prompt after it are the shell's; what follows the prompt is a background
// job's, possibly in the same chunk.
std::string ShellSession::idleOutput(std::string_view raw) {
  std::string_view text = raw;
  if (size_t at = text.rfind(kPrecmdMarker); at != std::string_view::npos) {
    size_t end = text.find('\a', at);
    if (end == std::string_view::npos) return {};
    text.remove_prefix(end + 1);
    backgroundTail_.clear();
    skipPrompt_ = marksPrompts_;
    promptSkipped_ = 0;
    if (!skipPrompt_) {
      std::string rest = tracker_.StripHookSignals(text);
      if (!promptText_.empty() && rest.starts_with(promptText_)) rest.erase(0, promptText_.size());
      return backgroundLines(rest);
    }
  }
  if (skipPrompt_) {
    size_t mark = text.find(kPromptEndMark);
    if (mark == std::string_view::npos) {
      promptSkipped_ += text.size();
      if (promptSkipped_ <= kMaxPrompt) return {};
      // No mark after this much: the prompt is not marked any more.
      skipPrompt_ = false;
    } else {
      text.remove_prefix(mark + kPromptEndMark.size());
      skipPrompt_ = false;
      backgroundTail_.clear();
    }
  }
  return backgroundLines(tracker_.StripHookSignals(text));
}

void ShellSession::noteStartup(std::string_view chunk) {
  if (startupText_.size() >= kMaxStartupText) return;
  // Up to the first status signal: the rest is the hooks' own prompts.
  size_t at = chunk.find(kPrecmdMarker);
  if (at == std::string_view::npos && startupText_.find(kPrecmdMarker) != std::string::npos) {
    return;
  }
  startupText_.append(chunk.substr(0, std::min(at, kMaxStartupText - startupText_.size())));
  if (at != std::string_view::npos) startupText_.append(kPrecmdMarker);
}

std::string ShellSession::takeBanner() {
  if (bannerTaken_) return {};
  bannerTaken_ = true;
  std::string before = std::exchange(startupText_, {});
  if (size_t at = before.find(kPrecmdMarker); at != std::string::npos) before.resize(at);
  std::string banner = startupBanner(before, promptText_);
  if (!banner.empty()) log_.Debug("The login profile printed {} bytes", banner.size());
  return banner;
}

std::string ShellSession::startupBanner(std::string_view beforeHooks, std::string_view prompt) {
  const std::string& script = injectedHookScript();
  // Lines as the screen shows them; a carriage return starts a piece of its own, since
  // the line editor breaks long lines of the script with one.
  auto pieces = [](std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
        out.push_back(text::trimSpace(cleanLine(text.substr(start, i - start))));
        start = i + 1;
      }
    }
    return out;
  };
  std::vector<std::string> promptLines = pieces(prompt);
  std::string lastPromptLine;
  for (const auto& l : promptLines) {
    if (!l.empty()) lastPromptLine = l;
  }
  std::string banner;
  for (std::string& line : pieces(beforeHooks)) {
    if (line.empty() || line == ">") continue;
    // The echo of the script: typed ahead and echoed by the terminal, then once more by
    // the line editor after a prompt, with "> " before continued lines.
    if (line.find("__zodar_uroda") != std::string::npos) continue;
    if (std::find(promptLines.begin(), promptLines.end(), line) != promptLines.end()) continue;
    if (isShellPrompt(line)) continue;
    std::string_view body = line;
    if (!lastPromptLine.empty() && body.starts_with(lastPromptLine)) {
      body.remove_prefix(lastPromptLine.size());
    } else if (body.starts_with("> ")) {
      body.remove_prefix(2);
    }
    std::string rest = text::trimSpace(body);
    if (rest.empty() || script.find(rest) != std::string::npos) continue;
    if (!banner.empty()) banner += '\n';
    banner += line;
  }
  return banner;
}

std::string ShellSession::withoutLostPrompt(std::string output) const {
  if (!hooksLost_) return output;
  std::vector<std::string> prompt;
  for (const auto& line : text::splitLines(cleanOutput(promptText_))) {
    if (std::string t = text::trimSpace(line); !t.empty()) prompt.push_back(std::move(t));
  }
  if (prompt.empty() && !lastPrompt_.empty()) prompt.push_back(lastPrompt_);
  std::vector<std::string> lines = text::splitLines(output);
  while (!lines.empty() && text::trimSpace(lines.back()).empty()) lines.pop_back();
  // As many of the prompt's lines as the output ends with: the first ones may have been
  // taken for output before the last one showed what they were.
  size_t before = lines.size();
  for (size_t i = prompt.size(); i-- > 0 && !lines.empty();) {
    if (text::trimSpace(cleanLine(lines.back())) != prompt[i]) break;
    lines.pop_back();
  }
  if (lines.size() == before) return output;
  return text::join(lines, "\n");
}

std::string ShellSession::abandonHooks() {
  log_.Warn("The shell did not answer the hooks: commands run without tracking");
  tracking_ = false;
  startup_ = ShellStartup();
  bannerTaken_ = true;
  tracker_.Reset();
  return tracker_.StripHookSignals(std::exchange(startupText_, {}));
}

}  // namespace tovi::ui
