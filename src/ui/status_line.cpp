/*
 * Builds the bottom line's text and draws it in one row: a directory path shortened from its
 * middle, the agent's activity readout, the mode text chosen by priority, and a fit that drops
 * whole " | "-separated parts from the right before render styles what is left.
 */
#include "ui/status_line.h"

#include <algorithm>
#include <iterator>

#include "base/format.h"
#include "base/text.h"
#include "tui/style.h"

namespace tovi::ui {

std::string shortenPath(std::string_view path, int width) {
  if (text::displayWidth(path) <= width) return std::string(path);
  static constexpr std::string_view kGap = "…";
  // The head is the first component with its slash; a leading slash is skipped, so "/srv/data/b/c"
  // gives "/srv/" and "~/x/y" gives "~/".
  size_t firstEnd = path.find('/', path.front() == '/' ? 1 : 0);
  size_t lastStart = path.rfind('/');
  if (firstEnd != std::string_view::npos && lastStart != std::string_view::npos &&
      firstEnd < lastStart) {
    std::string head(path.substr(0, firstEnd + 1));
    std::string best;
    // Whole components from the end, as many as fit after the head and the gap.
    for (size_t from = lastStart; from > firstEnd;) {
      std::string candidate = head + std::string(kGap) + std::string(path.substr(from));
      if (text::displayWidth(candidate) > width) break;
      best = std::move(candidate);
      // Each step adds one component: "/srv/data/b/c" in 12 columns tries "/srv/…/c" (8), then
      // "/srv/…/b/c" (10); from then reaches the head's slash and the loop ends.
      from = path.rfind('/', from - 1);
      if (from == std::string_view::npos) break;
    }
    if (!best.empty()) return best;
  }
  // Not even the head and the last name fit: the end of the path, as much as fits.
  if (width <= 0) return "";
  std::string_view tail = path;
  // One column is left for the gap; continuation bytes are dropped too, so the tail starts on a
  // whole UTF-8 character.
  while (!tail.empty() && text::displayWidth(tail) > width - 1) {
    tail.remove_prefix(1);
    while (!tail.empty() && (static_cast<unsigned char>(tail.front()) & 0xC0) == 0x80)
      tail.remove_prefix(1);
  }
  return std::string(kGap) + std::string(tail);
}

std::string agentActivity(std::chrono::steady_clock::duration elapsed, uint64_t bytes) {
  static constexpr std::string_view kFrames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
  using namespace std::chrono;
  // Negative time counts as 0; the frame changes every 100 ms, so 61,500 ms gives frame 5 and "1m
  // 01s".
  auto ms = std::max<int64_t>(duration_cast<milliseconds>(elapsed).count(), 0);
  std::string_view frame = kFrames[(ms / 100) % std::size(kFrames)];
  int64_t secs = ms / 1000;
  std::string time =
      secs < 60 ? fmt::format("{}s", secs) : fmt::format("{}m {:02}s", secs / 60, secs % 60);
  std::string size;
  // Units are 1024-based with one decimal: 3,500 bytes show as "3.4 KB".
  if (bytes < 1024) {
    size = fmt::format("{} B", bytes);
  } else if (bytes < 1024 * 1024) {
    size = fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1024);
  } else {
    size = fmt::format("{:.1f} MB", static_cast<double>(bytes) / (1024 * 1024));
  }
  return fmt::format("{} {} · {} received", frame, time, size);
}

std::string StatusLine::normalText(bool agentProcessing, bool agentMode) const {
  if (!notice_.empty()) return notice_;
  if (selection_) {
    return "📋 Selection Mode | Select text with mouse, then Ctrl+Shift+C to copy | Ctrl+S: Exit "
           "selection mode | Ctrl+Y: Copy the last output";
  }
  if (agentProcessing) {
    if (activity_.empty()) return "🤖 Agent Processing... | Ctrl+C: Cancel task";
    return "🤖 Agent Processing... " + activity_ + " | Ctrl+C: Cancel task";
  }
  if (agentMode) {
    return "Agent Mode | Ctrl+A: Command | Ctrl+E: Expand | /help: Commands | Ctrl+C: Quit";
  }
  return "Command Mode | Ctrl+A: Agent | /help: Commands | # prefix for agent | Ctrl+C: Quit";
}

std::string StatusLine::render(std::string_view text, int width) {
  static const tui::Style style = tui::Style().foreground("241").background("234");
  // One row whatever the width: a wrapped status line would push the whole frame up.
  if (width <= 0) return style.render(std::string(text));
  return style.width(width).render(fit(text, width));
}

std::string StatusLine::fit(std::string_view text, int width) {
  if (text::displayWidth(text) <= width) return std::string(text);
  static constexpr std::string_view kSep = " | ";
  size_t cut = text.find(kSep);
  if (cut == std::string_view::npos) return text::truncateToWidth(text, width);
  std::string kept(text.substr(0, cut));
  if (text::displayWidth(kept) > width) return text::truncateToWidth(kept, width);
  // Adds one part at a time: "Command Mode | Ctrl+A: Agent | /help: Commands" in 30 columns keeps
  // two parts (28 columns), as three need 45.
  while (cut != std::string_view::npos) {
    size_t next = text.find(kSep, cut + kSep.size());
    std::string_view longer = text.substr(0, next);
    if (text::displayWidth(longer) > width) break;
    kept = std::string(longer);
    cut = next;
  }
  return kept;
}

}  // namespace tovi::ui
