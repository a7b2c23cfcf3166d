/*
 * Drives the session history browser. open and refill load the summaries and reset the selection,
 * scroll and delete-all prompt. HandleKey either moves the selection or returns an action word for
 * the caller to carry out. MoveUp and MoveDown keep scrollOffset in step with selectedIndex
 * through adjustScroll, which uses the row count derived from height. Render regroups the sessions
 * under day labels on every call and counts rows across the groups, so it draws only the rows from
 * scrollOffset on, up to the visible count.
 */
#include "ui/history_view.h"

#include <time.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"
#include "tui/style.h"
#include "ui/output_text.h"

namespace tovi::ui {
namespace {

// Midnight of the local calendar day of t, as days since the epoch of the civil calendar.
long long localDayNumber(session::TimePoint t) {
  // duration_cast truncates toward zero, so a time half a second before the epoch would give 0;
  // the next step floors it to -1 so it falls on the earlier second.
  time_t secs = static_cast<time_t>(
      std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
  if (t.time_since_epoch().count() < 0 &&
      (t.time_since_epoch() % std::chrono::seconds(1)).count()) {
    --secs;
  }
  struct tm tm {};
  localtime_r(&secs, &tm);
  // Only the local date is kept and then read back as UTC, so the zone offset drops out: a local
  // date of 1970-01-02 gives 86400 seconds, which is day 1.
  struct tm day {};
  day.tm_year = tm.tm_year;
  day.tm_mon = tm.tm_mon;
  day.tm_mday = tm.tm_mday;
  return static_cast<long long>(timegm(&day) / 86400);
}

std::string dateLabel(session::TimePoint t) {
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t secs = static_cast<time_t>(
      std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
  struct tm tm {};
  localtime_r(&secs, &tm);
  // tm_mon runs 0 to 11, which indexes months directly, and tm_year counts from 1900.
  return fmt::format("{} {}, {}", months[tm.tm_mon], tm.tm_mday, tm.tm_year + 1900);
}

// The title's lines joined by blanks, without anything a terminal would act on.
std::string oneLine(std::string_view title) {
  std::string joined(title);
  // Line breaks become blanks before cleanLine sees them, so the title's lines stay separated by a
  // space.
  std::replace_if(
      joined.begin(), joined.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return cleanLine(joined);
}

}  // namespace

void HistoryView::open(std::vector<session::SessionSummary> list, std::string current, int w,
                       int h) {
  // refill also resets selection, scroll and the delete-all prompt; the new width and height
  // change what getVisibleItemCount returns.
  refill(std::move(list), std::move(current));
  width = w;
  height = h;
  visible_ = true;
}

void HistoryView::refill(std::vector<session::SessionSummary> list, std::string current) {
  sessions = std::move(list);
  currentSession = std::move(current);
  confirmingDeleteAll = false;
  selectedIndex = 0;
  scrollOffset = 0;
}

const session::SessionSummary* HistoryView::selected() const {
  // This covers the empty list, where index 0 is already out of range.
  if (selectedIndex < 0 || selectedIndex >= static_cast<int>(sessions.size())) return nullptr;
  return &sessions[static_cast<size_t>(selectedIndex)];
}

std::string HistoryView::HandleKey(std::string_view key) {
  if (confirmingDeleteAll) {
    // Every stored conversation goes at once: only "y" does it, any other key keeps them.
    confirmingDeleteAll = false;
    // The prompt is cleared before the answer is checked, so every key ends it and none is also
    // taken as navigation.
    return key == "y" || key == "Y" ? "delete_all" : "";
  }
  if (key == "k" || key == "up") {
    MoveUp();
  } else if (key == "j" || key == "down") {
    MoveDown();
  } else if (key == "pgup") {
    // A page is five single steps, and each step stops at the list's ends.
    for (int i = 0; i < 5; ++i) MoveUp();
  } else if (key == "pgdown") {
    for (int i = 0; i < 5; ++i) MoveDown();
  } else if (key == "enter") {
    return "select";
  } else if (key == "d") {
    return "delete";
  } else if (key == "D") {
    // With no sessions, "D" does nothing, so the prompt never offers to delete zero sessions.
    if (!sessions.empty()) confirmingDeleteAll = true;
  } else if (key == "q" || key == "esc") {
    return "close";
  }
  return "";
}

void HistoryView::MoveUp() {
  if (selectedIndex > 0) {
    --selectedIndex;
    adjustScroll();
  }
}

void HistoryView::MoveDown() {
  // On an empty list the bound is -1, so the index stays at 0.
  if (selectedIndex < static_cast<int>(sessions.size()) - 1) {
    ++selectedIndex;
    adjustScroll();
  }
}

void HistoryView::adjustScroll() {
  // v is (height - 6) / 2, so a height of 20 gives 7 rows.
  int v = getVisibleItemCount();
  if (selectedIndex < scrollOffset) {
    scrollOffset = selectedIndex;
  } else if (selectedIndex >= scrollOffset + v) {
    // For selection 9, offset 0 and 7 rows, the offset becomes 3, so rows 3 to 9 show and the
    // selection sits on the last one.
    scrollOffset = selectedIndex - v + 1;
  }
}

std::vector<sessionGroup> HistoryView::groupSessionsByDate(session::TimePoint now) const {
  long long today = localDayNumber(now);
  std::vector<sessionGroup> groups;
  for (const auto& s : sessions) {
    long long day = localDayNumber(s.UpdatedAt);
    std::string label;
    if (day == today) {
      label = "Today";
    } else if (day == today - 1) {
      label = "Yesterday";
    } else if (day > today - 7) {
      // Two to six days back get a count: today - day = 3 gives "3 days ago".
      label = fmt::format("{} days ago", today - day);
    } else {
      label = dateLabel(s.UpdatedAt);
    }
    // Groups keep the order in which their labels first appear, and sessions with the same label
    // join one group even when they are not adjacent.
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const sessionGroup& g) { return g.label == label; });
    if (it == groups.end()) {
      groups.push_back(sessionGroup{label, {s}});
    } else {
      it->sessions.push_back(s);
    }
  }
  return groups;
}

std::string HistoryView::Render() const {
  if (!visible_) return "";
  std::string title =
      tui::Style().bold().foreground("255").background("62").padding(0, 1).render("History");
  std::string button =
      tui::Style().foreground("255").background("196").padding(0, 1).render("🗑 Delete all");
  // On a narrow screen the gap is clamped to zero rather than going negative.
  int gap = std::max(0, width - (text::displayWidth(title) + text::displayWidth(button)) - 6);
  std::string out = tui::joinHorizontal(
      tui::kCenter, {title, std::string(static_cast<size_t>(gap), ' '), button});
  out += "\n\n";

  const tui::Style normal = tui::Style().foreground("252");
  if (sessions.empty()) {
    out += normal.render("  No sessions yet") + "\n";
  } else {
    int v = getVisibleItemCount();
    int written = 0;
    int number = 0;
    session::TimePoint nowTime = now ? now() : session::TimePoint(std::chrono::system_clock::now());
    for (const auto& group : groupSessionsByDate(nowTime)) {
      if (written >= v) break;
      int first = number;
      number += static_cast<int>(group.sessions.size());
      // With groups of 3 and 4 sessions and scrollOffset 2, the first group shows only row 2 and
      // no label, because its first row is above the offset; the second group starts at 3 and
      // shows its label.
      if (number <= scrollOffset) continue;
      if (first >= scrollOffset) out += tui::Style().foreground("240").render(group.label) + "\n";
      for (size_t i = 0; i < group.sessions.size(); ++i) {
        int idx = first + static_cast<int>(i);
        if (idx < scrollOffset) continue;
        if (written >= v) break;
        const auto& s = group.sessions[i];
        // A title is the user's first question: it may hold line breaks and escape
        // sequences, and the row must stay one plain line.
        std::string shown = truncateString(oneLine(s.Title), width - 10);
        // The frame leaves width - 8 columns inside; the marker takes two of them.
        int itemGap = std::max(0, width - 10 - text::displayWidth(shown));
        bool selected = idx == selectedIndex;
        bool current = s.ID == currentSession;
        std::string marker = current ? "▸ " : "  ";
        const tui::Style highlight = tui::Style().foreground("255").background("62");
        const tui::Style currentMarker = tui::Style().foreground("120").bold();
        std::string line;
        // The green marker keeps its own style, and only the title and its padding are
        // highlighted.
        if (selected && current) {
          line = currentMarker.render(marker) +
                 highlight.render(shown + std::string(static_cast<size_t>(itemGap), ' '));
        } else if (selected) {
          // itemGap pads the highlighted row out to the full inner width.
          line = highlight.render(marker + shown + std::string(static_cast<size_t>(itemGap), ' '));
        } else if (current) {
          line = currentMarker.render(marker) + normal.render(shown);
        } else {
          line = normal.render(marker + shown);
        }
        out += line + "\n";
        ++written;
      }
    }
  }
  // While delete-all waits for an answer, its prompt takes the place of the key help.
  if (confirmingDeleteAll) {
    out += "\n" + tui::Style().foreground("255").background("196").bold().render(fmt::format(
                      "Delete all {} sessions? y: Delete • any other key: Keep", sessions.size()));
  } else {
    out += "\n" + tui::Style().foreground("240").render(
                      "↑/↓ Navigate • Enter Select • d Delete • D Delete All • Esc Close");
  }
  return tui::Style().roundedBorder().borderForeground("62").padding(0, 1).width(width - 4).render(
      out);
}

std::string truncateString(std::string_view s, int max) {
  if (text::displayWidth(s) <= max) return std::string(s);
  // Code points are dropped from the end until the text plus "..." fits: "abcdef" with max 5 tries
  // "abcde...", "abcd..." and "abc...", then returns "ab...".
  if (max > 3) {
    std::vector<char32_t> runes = text::toRunes(s);
    while (!runes.empty()) {
      runes.pop_back();
      std::string candidate;
      for (char32_t r : runes) text::appendRune(candidate, r);
      candidate += "...";
      if (text::displayWidth(candidate) <= max) return candidate;
    }
    return "...";
  }
  if (max <= 0) return "";
  // With only 1 to 3 columns there is no room for the dots, so the first max bytes are kept as
  // they are.
  return std::string(s.substr(0, static_cast<size_t>(max)));
}

}  // namespace tovi::ui
