#include "ui/echo_filter.h"

#include "base/format.h"

namespace tovi::ui {

namespace {

// The line editor switches bracketed paste off once it hands the line over, so the echo
// ends there; a shell without bracketed paste ends it with the line break.
std::string withoutEcho(std::string_view text) {
  constexpr std::string_view kPasteOff = "\x1b[?2004l";
  size_t end = text.find(kPasteOff);
  if (end != std::string_view::npos) {
    end += kPasteOff.size();
    if (end < text.size() && text[end] == '\r') ++end;
  } else {
    end = text.find('\n');
    end = end == std::string_view::npos ? text.size() : end + 1;
  }
  return std::string(text.substr(end));
}

}  // namespace

EchoFilter::Step EchoFilter::take(std::string chunk, CommandTracker& tracker,
                                  const logger::Logger& log) {
  Step step{std::move(chunk), {}};
  if (!held_.empty()) {
    step.text = held_ + step.text;
    held_.clear();
    tracker.ScanOutput(step.text);
  }
  if (command_.empty()) {
    step.shown = tracker.continuedCommandOutput(step.text);
    return step;
  }
  ExtractedOutput ex = tracker.ExtractCommandOutput(step.text);
  if (ex.foundCommandStart) {
    command_.clear();
    log.Debug("Preexec detected, command echo discarded");
    step.shown = std::move(ex.output);
  } else if (ex.foundPromptSignal) {
    // The command ended without a start signal: bash runs no DEBUG trap for a job sent
    // to the background ("sleep 1 &" still prints its job line), and none at all once
    // the trap is removed. What follows the echo is the command's.
    log.Debug("Status signal without a start signal, dropping only the echo");
    command_.clear();
    step.shown = withoutEcho(ex.output);
  } else if (step.text.size() > kMaxHeld) {
    // No start signal after this much output (the hooks were removed, or the shell is
    // not reading commands): stop waiting and show what was held.
    log.Warn("No preexec after {} bytes, showing held output", step.text.size());
    command_.clear();
    step.shown = std::move(ex.output);
  } else {
    held_ = step.text;
    log.Debug("No preexec yet, buffering output: {}", lazyQuote(step.text));
  }
  return step;
}

}  // namespace tovi::ui
