// The line at the bottom of the screen: what the interface is doing and the keys that
// matter now. It owns the mouse selection mode, which only changes what it says and
// whether the mouse is reported.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovi::ui {

// A directory path in at most width columns: the middle gives way first, so the start
// (the root or ~) and the current directory's own name stay: /srv/…/current/dir.
std::string shortenPath(std::string_view path, int width);

class StatusLine {
 public:
  static constexpr std::string_view kRunning = "Running... | Ctrl+C: Interrupt";
  static constexpr std::string_view kREPL = "Running... | Ctrl+D: Exit | Ctrl+C: Interrupt";

  // True when selection mode is now on (mouse reporting off, so the terminal's own
  // selection works).
  bool toggleSelectionMode() {
    selection_ = !selection_;
    return selection_;
  }
  bool selectionMode() const { return selection_; }

  // A message that stands in for the mode's text until it is cleared: a question waiting
  // for its answer, or why Enter did not run the line.
  void setNotice(std::string text) { notice_ = std::move(text); }
  void clearNotice() { notice_.clear(); }
  const std::string& notice() const { return notice_; }

  // How the running request fares (spinner, elapsed time, bytes received); shown while
  // one runs.
  void setActivity(std::string text) { activity_ = std::move(text); }

  // What the normal view says, by priority: a notice, selection, a running answer, the
  // mode.
  std::string normalText(bool agentProcessing, bool agentMode) const;
  // The text on the status background across the whole width. The text is a list of
  // parts joined by " | "; parts that do not fit are dropped whole from the right, and
  // only a first part wider than the line is cut.
  static std::string render(std::string_view text, int width);
  // The parts of text that fit in width columns.
  static std::string fit(std::string_view text, int width);

 private:
  bool selection_ = false;
  std::string notice_;
  std::string activity_;
};

// "⠹ 12s · 3.4 KB received": the spinner's frame follows the elapsed time, so it moves
// on every tick even when nothing arrives.
std::string agentActivity(std::chrono::steady_clock::duration elapsed, uint64_t bytes);

}  // namespace tovi::ui
