#include "ui/echo_filter.h"

#include "base/format.h"

namespace tovi::ui {

EchoFilter::Step EchoFilter::take(std::string chunk, CommandTracker& tracker,
                                  const logger::Logger& log) {
  Step step{std::move(chunk), {}};
  if (!held_.empty()) {
    step.text = held_ + step.text;
    held_.clear();
    tracker.ScanOutput(step.text);
  }
  if (command_.empty()) {
    step.shown = tracker.ContinuedCommandOutput(step.text);
    return step;
  }
  ExtractedOutput ex = tracker.ExtractCommandOutput(step.text);
  if (ex.foundCommandStart) {
    command_.clear();
    log.Debug("Preexec detected, command echo discarded");
    step.shown = std::move(ex.output);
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
