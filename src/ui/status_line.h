// The line at the bottom of the screen: what the interface is doing and the keys that
// matter now. It owns the mouse selection mode, which only changes what it says and
// whether the mouse is reported.
#pragma once

#include <string>
#include <string_view>

namespace tovi::ui {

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

  // What the normal view says, by priority: selection, a running answer, the mode.
  std::string normalText(bool agentProcessing, bool agentMode) const;
  // The text on the status background across the whole width.
  static std::string render(std::string_view text, int width);

 private:
  bool selection_ = false;
};

}  // namespace tovi::ui
