/*
 * Tests the session history picker: grouping sessions by date, key handling and scrolling of the
 * selection, and the bordered list it renders. sessionsAgo builds summaries s0, s1 and so on dated
 * whole days before kNow, open loads them with the current session id, a width and a height, and
 * HandleKey returns the action a key asks for or an empty string. Date labels depend on the local
 * zone, so tests that group or render dates switch to UTC first, and rendering tests fix the
 * view's now hook to kNow.
 */
#include "ui/history_view.h"

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include "base/text.h"

namespace tovi::ui {
namespace {

using session::SessionSummary;
using session::TimePoint;
using namespace std::chrono;

// 2026-01-20 12:00:00 UTC; the tests run in UTC.
const TimePoint kNow = TimePoint(seconds(1768910400));

struct UtcZone {
  UtcZone() {
    // setenv followed by tzset makes the C time functions reread the zone; the setting lasts for
    // the rest of the process.
    setenv("TZ", "UTC0", 1);
    tzset();
  }
};

std::vector<SessionSummary> sessionsAgo(const std::vector<int>& daysAgo) {
  std::vector<SessionSummary> out;
  int n = 0;
  for (int d : daysAgo) {
    SessionSummary s;
    s.ID = "s" + std::to_string(n++);
    s.Title = "Session " + s.ID;
    // Whole days back from kNow keep every session at the same time of day, away from any day
    // boundary.
    s.UpdatedAt = kNow - hours(24 * d);
    out.push_back(s);
  }
  return out;
}

TEST(HistoryView, DateGroups) {
  UtcZone utc;
  HistoryView v;
  // Up to six days back a relative label is used; seven days and more show the calendar date, and
  // sessions on one date share a group.
  v.open(sessionsAgo({0, 0, 1, 6, 7, 7, 40}), "", 80, 30);
  auto groups = v.groupSessionsByDate(kNow);
  std::vector<std::pair<std::string, size_t>> got;
  for (const auto& g : groups) got.emplace_back(g.label, g.sessions.size());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, size_t>>{{"Today", 2},
                                                              {"Yesterday", 1},
                                                              {"6 days ago", 1},
                                                              {"Jan 13, 2026", 2},
                                                              {"Dec 11, 2025", 1}}));
}

TEST(HistoryView, KeysAndScrolling) {
  HistoryView v;
  v.open(sessionsAgo({0, 0, 0, 0, 0, 0, 0, 0}), "", 80, 16);  // window 20 high
  EXPECT_EQ(v.getVisibleItemCount(), 5);
  // Plain movement keys return no action.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(v.HandleKey("j"), "");
  EXPECT_EQ(v.selectedIndex, 5);
  EXPECT_EQ(v.scrollOffset, 1) << "moving past the fifth scrolls by one";
  // From index 5, PageDown lands on 7, the last of eight items; PageUp and Up then reach 1, as a
  // page of five would give.
  v.HandleKey("pgdown");
  EXPECT_EQ(v.selectedIndex, 7);
  v.HandleKey("pgup");
  v.HandleKey("up");
  EXPECT_EQ(v.selectedIndex, 1);
  EXPECT_EQ(v.scrollOffset, 1);
  v.HandleKey("k");
  EXPECT_EQ(v.scrollOffset, 0);
  // Enter and d act on the selection and return the action for the caller to carry out.
  EXPECT_EQ(v.HandleKey("enter"), "select");
  EXPECT_EQ(v.HandleKey("d"), "delete");
  // Deleting everything asks first: only "y" answers yes, any other key keeps them.
  EXPECT_EQ(v.HandleKey("D"), "");
  EXPECT_EQ(v.HandleKey("n"), "");
  EXPECT_EQ(v.HandleKey("D"), "");
  EXPECT_EQ(v.HandleKey("enter"), "") << "the question takes the key";
  EXPECT_EQ(v.HandleKey("D"), "");
  EXPECT_EQ(v.HandleKey("y"), "delete_all");
  EXPECT_EQ(v.HandleKey("q"), "close");
  EXPECT_EQ(v.HandleKey("esc"), "close");
  // ctrl+c is not bound here, so it yields no action.
  EXPECT_EQ(v.HandleKey("ctrl+c"), "");

  HistoryView three;
  three.open(sessionsAgo({0, 0, 0}), "", 80, 16);
  three.HandleKey("pgdown");
  EXPECT_EQ(three.selectedIndex, 2);
  // With no sessions, moving does nothing and selected() returns null.
  HistoryView empty;
  empty.open({}, "", 80, 16);
  empty.HandleKey("down");
  EXPECT_EQ(empty.selectedIndex, 0);
  EXPECT_EQ(empty.selected(), nullptr);
}

TEST(HistoryView, RenderShowsTheVisibleWindowInAFrame) {
  UtcZone utc;
  HistoryView v;
  v.now = [] { return kNow; };
  EXPECT_EQ(v.Render(), "");
  auto list = sessionsAgo({0, 0, 1, 1, 1, 1, 1});
  list[1].Title = std::string(100, 'w');
  // s2 is passed as the current session, and its row is marked with ▸ whether or not it is
  // selected.
  v.open(list, "s2", 40, 16);
  // Five moves push the list down by one, so the first session and the Today label above it scroll
  // off.
  for (int i = 0; i < 5; ++i) v.MoveDown();  // selected s5, offset 1
  std::string plain = text::stripANSI(v.Render());
  auto lines = text::splitLines(plain);
  for (const auto& l : lines) EXPECT_EQ(text::displayWidth(l), 38) << l;  // width - 4 inside the border
  EXPECT_EQ(lines.front().rfind("╭", 0), 0u);
  EXPECT_EQ(lines.back().rfind("╰", 0), 0u);
  EXPECT_NE(plain.find("History"), std::string::npos);
  EXPECT_NE(plain.find("🗑 Delete all"), std::string::npos);
  EXPECT_EQ(plain.find("Today"), std::string::npos) << "Today's first session is scrolled off";
  // The 100-character title is cut to 27 characters plus three dots to fit the 40-column frame.
  EXPECT_NE(plain.find(std::string(27, 'w') + "..."), std::string::npos) << plain;
  EXPECT_NE(plain.find("Yesterday"), std::string::npos);
  EXPECT_NE(plain.find("▸ Session s2"), std::string::npos);
  EXPECT_NE(plain.find("  Session s5"), std::string::npos);
  EXPECT_EQ(plain.find("Session s6"), std::string::npos) << "only five items fit";

  HistoryView empty;
  empty.open({}, "", 80, 16);
  std::string emptyView = text::stripANSI(empty.Render());
  EXPECT_NE(emptyView.find("  No sessions yet"), std::string::npos);
  EXPECT_NE(emptyView.find("↑/↓ Navigate • Enter Select • d Delete • D Delete All • Esc Close"),
            std::string::npos);
}

// Titles are stored questions: whatever they hold, each item is one plain row, the
// selected one included, and the frame keeps its shape.
TEST(HistoryView, EveryItemIsOnePlainRow) {
  UtcZone utc;
  HistoryView v;
  v.now = [] { return kNow; };
  auto list = sessionsAgo({0, 0, 0});
  // One title holds a screen clear and a window title sequence, one a newline, and one is far
  // longer than a row.
  list[0].Title = "clear\x1b[2J\x1b]0;owned\x07 screen";
  list[1].Title = "first line\nsecond line";
  list[2].Title = std::string(200, 'x');
  v.open(list, "s1", 80, 30);
  // Rendered once with each of the three items selected in turn.
  for (int selected = 0; selected < 3; ++selected) {
    std::string rendered = v.Render();
    EXPECT_EQ(rendered.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(rendered.find("\x1b]"), std::string::npos);
    std::string plain = text::stripANSI(rendered);
    auto lines = text::splitLines(plain);
    // Border, header, empty, "Today", three items, empty, help line, border.
    EXPECT_EQ(lines.size(), 10u) << plain;
    for (const auto& l : lines) EXPECT_EQ(text::displayWidth(l), 78) << l;
    EXPECT_NE(plain.find("first line"), std::string::npos);
    EXPECT_NE(plain.find("second line"), std::string::npos)
        << "the line break is gone, not its text";
    v.MoveDown();
  }

  // D asks first and the prompt counts the sessions; Esc withdraws the question.
  v.HandleKey("D");
  std::string asking = text::stripANSI(v.Render());
  EXPECT_NE(asking.find("Delete all 3 sessions? y: Delete"), std::string::npos) << asking;
  v.HandleKey("esc");
  EXPECT_EQ(text::stripANSI(v.Render()).find("Delete all 3"), std::string::npos);
}

TEST(TruncateString, FitsTheWidth) {
  // Width is counted in display columns and the dots take three: ten letters at 8 keep five, wide
  // characters take two columns each so three fit at 9, and with no room for the dots the text is
  // cut without them.
  EXPECT_EQ(truncateString("short", 10), "short");
  EXPECT_EQ(truncateString("abcdefghij", 8), "abcde...");
  EXPECT_EQ(truncateString("日本語のタイトル", 9), "日本語...");
  EXPECT_EQ(truncateString("abcdef", 3), "abc");
  EXPECT_EQ(truncateString("abcdef", 0), "");
}

}  // namespace
}  // namespace tovi::ui
