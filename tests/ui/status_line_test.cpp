// The status line always takes exactly one row.
#include <gtest/gtest.h>

#include "base/text.h"
#include "ui/status_line.h"

namespace tovi::ui {
namespace {

// Each normal text, with both flag settings and in selection mode, and the REPL text must render
// as one row exactly as wide as the terminal at 80, 60 and 40 columns. A short text must still
// appear after padding.
TEST(StatusLineTest, EveryTextFitsOneRowOfTheWidth) {
  StatusLine s;
  std::vector<std::string> texts{s.normalText(false, false), s.normalText(false, true),
                                 std::string(StatusLine::kREPL)};
  s.toggleSelectionMode();
  texts.push_back(s.normalText(false, false));
  for (int width : {80, 60, 40}) {
    for (const auto& t : texts) {
      std::string line = StatusLine::render(t, width);
      EXPECT_EQ(line.find('\n'), std::string::npos) << width << ": " << t;
      EXPECT_EQ(text::displayWidth(line), width) << width << ": " << t;
    }
  }
  EXPECT_NE(StatusLine::render("short", 80).find("short"), std::string::npos);
}

// Parts are joined by " | ". The first three measure 12+3+13+3+15 = 46 columns, so width 46 keeps
// them and width 45 falls back to the first two parts, which take 28 columns.
TEST(StatusLineTest, HintsThatDoNotFitAreDroppedWholeFromTheRight) {
  const std::string text = "Command Mode | Ctrl+A: Agent | /help: Commands | Ctrl+C: Quit";
  EXPECT_EQ(StatusLine::fit(text, 200), text);
  EXPECT_EQ(StatusLine::fit(text, 46), "Command Mode | Ctrl+A: Agent | /help: Commands");
  EXPECT_EQ(StatusLine::fit(text, 45), "Command Mode | Ctrl+A: Agent");
  EXPECT_EQ(StatusLine::fit(text, 12), "Command Mode");
  EXPECT_EQ(StatusLine::fit(text, 7), "Command") << "only a first part too wide is cut";
  // The emoji is two columns wide, so "🤖 Agent" takes 8 of the 9 columns and the next hint cannot
  // follow.
  EXPECT_EQ(StatusLine::fit("🤖 Agent | Ctrl+C: Cancel", 9), "🤖 Agent");
}

// A notice replaces the mode text returned by normalText until clearNotice brings the mode back.
TEST(StatusLineTest, ANoticeStandsInForTheModeUntilCleared) {
  StatusLine s;
  s.setNotice("unclosed ' quote: Enter adds a line, Alt+Enter runs it anyway");
  EXPECT_EQ(s.normalText(false, false), s.notice());
  s.clearNotice();
  EXPECT_NE(s.normalText(false, false).find("Command Mode"), std::string::npos);
}

// Middle components become "…" while the first component and as many trailing ones as fit stay. At
// 20 columns "/srv/…/current/dir" is 18 wide, and adding "releases" would make it 27.
TEST(StatusLineTest, LongPathsLoseTheirMiddle) {
  struct Case {
    std::string path;
    int width;
    std::string want;
  } cases[] = {
      {"/srv/app/releases/current/dir", 40, "/srv/app/releases/current/dir"},
      {"/srv/app/releases/current/dir", 20, "/srv/…/current/dir"},
      {"/srv/app/releases/current/dir", 12, "/srv/…/dir"},
      {"~/projects/tovi/src/ui", 15, "~/…/tovi/src/ui"},
      {"~/projects/tovi/src/ui", 14, "~/…/src/ui"},
      {"/srv/app/releases/current/a-very-long-directory-name", 20, "…long-directory-name"},
      {"/a-single-long-name", 8, "…ng-name"},
      {"/日本/語の/長い/パス", 14, "/日本/…/パス"},
  };
  // When even the last name is too long, the tail of the path is kept after "…". CJK characters
  // count two columns, so "/日本/…/パス" is 12 wide, and adding "長い" would pass 14.
  for (const auto& c : cases) {
    std::string got = shortenPath(c.path, c.width);
    EXPECT_EQ(got, c.want) << c.path << " in " << c.width;
    EXPECT_LE(text::displayWidth(got), c.width) << c.path;
  }
}

}  // namespace
}  // namespace tovi::ui

namespace tovi::ui {
namespace {

// Elapsed time is floored to whole seconds and, past a minute, shown as minutes plus two-digit
// seconds (125300 ms gives 2m 05s). Sizes step by 1024, so 1536 B is 1.5 KB and 3.5 × 1024² B is
// 3.5 MB. A negative time reads as 0s.
TEST(AgentActivityTest, SpinnerFollowsTimeAndSizesAreReadable) {
  using std::chrono::milliseconds;
  struct Case {
    int ms;
    uint64_t bytes;
    const char* want;
  } cases[] = {
      {0, 0, "⠋ 0s · 0 B received"},
      {150, 17, "⠙ 0s · 17 B received"},
      {1999, 1023, "⠏ 1s · 1023 B received"},
      {59000, 1536, "⠋ 59s · 1.5 KB received"},
      {125300, 3 * 1024 * 1024 + 512 * 1024, "⠸ 2m 05s · 3.5 MB received"},
      {-5, 0, "⠋ 0s · 0 B received"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(agentActivity(milliseconds(c.ms), c.bytes), c.want) << c.ms << " ms";
  }
  // A silent request still moves: the frame differs from one tick to the next.
  EXPECT_NE(agentActivity(milliseconds(1000), 5), agentActivity(milliseconds(1100), 5));
}

// The activity text appears only when the first argument of normalText is true.
TEST(AgentActivityTest, ShownOnlyWhileARequestRuns) {
  StatusLine s;
  s.setActivity("⠙ 3s · 0 B received");
  EXPECT_NE(s.normalText(true, false).find("⠙ 3s · 0 B received"), std::string::npos);
  EXPECT_EQ(s.normalText(false, false).find("received"), std::string::npos);
}

}  // namespace
}  // namespace tovi::ui
