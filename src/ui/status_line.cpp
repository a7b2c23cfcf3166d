#include "ui/status_line.h"

#include "base/text.h"
#include "tui/style.h"

namespace tovi::ui {

std::string StatusLine::normalText(bool agentProcessing, bool agentMode) const {
  if (selection_) {
    return "📋 Selection Mode | Select text with mouse, then Ctrl+Shift+C to copy | Ctrl+S: Exit "
           "selection mode";
  }
  if (agentProcessing) return "🤖 Agent Processing... | Ctrl+C: Cancel task";
  if (agentMode) {
    return "Agent Mode | Ctrl+A: Command | Ctrl+E: Expand | /help: Commands | Ctrl+C: Quit";
  }
  return "Command Mode | Ctrl+A: Agent | /help: Commands | # prefix for agent | Ctrl+C: Quit";
}

std::string StatusLine::render(std::string_view text, int width) {
  static const tui::Style style = tui::Style().foreground("241").background("234");
  // One row whatever the width: a wrapped status line would push the whole frame up.
  if (width <= 0) return style.render(std::string(text));
  return style.width(width).render(text::truncateToWidth(text, width));
}

}  // namespace tovi::ui
