/*
 * Drives the dialog that asks before a tool call runs: which keys answer it, which option each
 * risk level starts on, how commands, parameters and file writes are shown, and how tall content
 * scrolls while the question and choices stay. request builds a pending ConfirmationRequest for a
 * tool name and JSON parameters, show hands it to a dialog, HandleKey feeds one key at a time and
 * Render draws the frame for a width and an optional height. showControls, unifiedDiff and
 * formatParamValue are tested on their own with tables of inputs and expected text.
 */
#include "ui/confirmation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "support/temp_dir.h"
#include "ui/line_diff.h"
#include "ui/output_text.h"

namespace tovi::ui {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Every request shares the same id and reason, so only the tool, its parameters and the risk level
// differ between tests; Medium is the level when none is given.
std::shared_ptr<ConfirmationRequest> request(std::string tool, nlohmann::json params,
                                             tools::RiskLevel level = tools::RiskLevel::Medium) {
  auto r = std::make_shared<ConfirmationRequest>();
  r->ID = "confirm-1";
  r->ToolName = std::move(tool);
  r->Parameters = std::move(params);
  r->Assessment.Level = level;
  r->Assessment.Reason = "test reason";
  return r;
}

// Styling is stripped before splitting, so assertions compare the visible text and display width
// of each row.
std::vector<std::string> plainLines(const std::string& rendered) {
  return text::splitLines(text::stripANSI(rendered));
}

TEST(ConfirmationDialog, OnlyDeliberateKeysAnswer) {
  using S = ConfirmationState;
  // Each case is a key sequence, the state after its last key, and whether the dialog should also
  // report that the remaining calls are rejected.
  struct Case {
    std::vector<std::string> keys;
    S want;
    bool rejectRest = false;
  } cases[] = {
      {{"enter"}, S::Approved},
      {{"y"}, S::Approved},
      {{" "}, S::Pending},  // space never answers
      {{"x"}, S::Pending},
      {{"tab", "y"}, S::Rejected},  // y follows the highlight
      {{"tab", "enter"}, S::Rejected},
      {{"tab", "tab", "enter"}, S::Approved},
      {{"left", "left", "enter"}, S::Rejected},  // arrows move, they do not toggle
      {{"right", "right", "enter"}, S::Approved},
      {{"left", "right", "Y"}, S::Approved},
      {{"h", "l", "shift+tab", "enter"}, S::Rejected},
      {{"n"}, S::Rejected},
      {{"esc"}, S::Rejected},
      {{"ctrl+c"}, S::Rejected},
      {{"N"}, S::Rejected, true},
  };
  // A fresh dialog per case, since the highlight and the answer carry over from key to key.
  for (const auto& c : cases) {
    ConfirmationDialog d;
    d.show(request("execute_command", {{"command", "ls"}}));
    std::pair<bool, S> last{false, S::Hidden};
    // Only the result of the final key is checked; earlier keys may just move the highlight.
    for (const auto& k : c.keys) last = d.HandleKey(k);
    EXPECT_TRUE(last.first) << c.keys.back();
    EXPECT_EQ(last.second, c.want) << c.keys.back();
    // Of the table's keys only capital N sets rejectRemaining; lowercase n, Esc and Ctrl+C reject
    // this call alone.
    EXPECT_EQ(d.rejectRemaining(), c.rejectRest) << c.keys.back();
  }
  ConfirmationDialog d;
  EXPECT_FALSE(d.HandleKey("y").first) << "hidden dialog takes no key";
  d.show(request("execute_command", {{"command", "ls"}}));
  // An unbound key such as ctrl+x is left for the caller, while a space is consumed without
  // answering and leaves a notice naming the keys that do answer.
  EXPECT_FALSE(d.HandleKey("ctrl+x").first);
  EXPECT_TRUE(d.HandleKey(" ").first);
  EXPECT_THAT(d.notice(), HasSubstr("y or Enter"));
  EXPECT_THAT(text::stripANSI(d.Render(100)), HasSubstr("n or Esc: reject"));
}

// "a" approves for the rest of the session only where the request offers it; elsewhere it
// is a stray key like any other.
TEST(ConfirmationDialog, AlwaysForThisSessionOnlyWhereOffered) {
  ConfirmationDialog d;
  auto offered = request("execute_command", {{"command", "df -h"}});
  offered->OfferSessionApproval = true;
  d.show(offered);
  EXPECT_THAT(text::stripANSI(d.Render(100)),
              HasSubstr("a: Always run this exact command in this session"));
  // Pressing a approves and sets alwaysThisSession only because OfferSessionApproval was set on
  // this request.
  auto [taken, state] = d.HandleKey("a");
  EXPECT_TRUE(taken);
  EXPECT_EQ(state, ConfirmationState::Approved);
  EXPECT_TRUE(d.alwaysThisSession());

  // Showing a new request clears the earlier session flag; without the offer the line is not drawn
  // and a leaves the dialog pending.
  d.show(request("execute_command", {{"command", "rm -rf /"}}, tools::RiskLevel::Critical));
  EXPECT_FALSE(d.alwaysThisSession());
  EXPECT_THAT(text::stripANSI(d.Render(100)), Not(HasSubstr("Always run")));
  EXPECT_EQ(d.HandleKey("a").second, ConfirmationState::Pending);
  EXPECT_FALSE(d.alwaysThisSession());
}

TEST(ConfirmationDialog, RiskyCallsStartOnRejectAndShowTheirRisk) {
  // Low starts on option 0 and High and Critical on option 1, so Enter alone approves a low-risk
  // call but rejects a risky one; the Medium default of the first test approves on Enter too.
  for (auto [level, selected, word] :
       {std::tuple{tools::RiskLevel::Low, 0, "Risk: LOW"},
        std::tuple{tools::RiskLevel::High, 1, "Risk: HIGH"},
        std::tuple{tools::RiskLevel::Critical, 1, "Risk: CRITICAL"}}) {
    ConfirmationDialog d;
    d.show(request("execute_command", {{"command", "rm -rf /"}}, level));
    EXPECT_EQ(d.SelectedOption, selected) << word;
    EXPECT_EQ(d.HandleKey("enter").second,
              selected == 0 ? ConfirmationState::Approved : ConfirmationState::Rejected);
    // The request is shown again because Enter answered the first one; the second row then carries
    // the risk word and the reason.
    d.show(request("execute_command", {{"command", "rm -rf /"}}, level));
    EXPECT_THAT(plainLines(d.Render(100))[1], HasSubstr(std::string(word) + " · test reason"));
  }
  // With CallIndex and CallCount set, the same row also places the call within its batch, ahead of
  // the risk.
  auto many = request("execute_command", {{"command", "ls"}});
  many->CallIndex = 2;
  many->CallCount = 5;
  ConfirmationDialog d;
  d.show(many);
  EXPECT_THAT(plainLines(d.Render(100))[1], HasSubstr("Call 2 of 5 · Risk: MEDIUM"));
}

TEST(ShowControls, EveryControlIsVisibleNothingIsInterpreted) {
  // Returns and escapes become visible symbols, other controls and invisible or malformed bytes
  // become escaped codes, a newline stays, and printable non-ASCII text is kept; the tab after
  // "two" becomes five spaces, reaching column eight.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"rm -rf DIR #\rls -la /tmp", "rm -rf DIR #␍ls -la /tmp"},
      {"rm -rf /\x1b[2K\x1b[1Gls", "rm -rf /␛[2K␛[1Gls"},
      {"echo \x1b[8mrm -rf /\x1b[0m", "echo ␛[8mrm -rf /␛[0m"},
      {"a\ab\x7f", "a\\x07b\\x7f"},
      {"x\xc2\x85y", "x\\u0085y"},  // C1 next line
      {"a\xe2\x80\x8b"
       "b\xe2\x80\xae"
       "c",
       "a\\u200bb\\u202ec"},  // zero width, RLO
      {"bad\xff", "bad\\xff"},
      {"one\ntwo\tx", "one\ntwo     x"},
      {"ünï €", "ünï €"},
  };
  for (const auto& c : cases) EXPECT_EQ(showControls(c.in), c.want) << c.in;
  // The two extra arguments wrap each visible symbol, here in < and >.
  EXPECT_EQ(showControls("a\rb", "<", ">"), "a<␍>b");
}

// The command holds a return, a line erase and concealed text, which on a raw terminal would show
// a harmless ls in place of the rm -rf before it.
TEST(ConfirmationDialog, HiddenTextInACommandIsOnScreen) {
  ConfirmationDialog d;
  d.show(request("execute_command",
                 {{"command", "rm -rf /srv/data #\r\x1b[2K\x1b[8mls -la /tmp\x1b[0m"}}));
  std::string out = d.Render(100);
  // Only the dialog's own styles reach the terminal: no erase, no conceal, no return.
  EXPECT_THAT(out, Not(HasSubstr("\r")));
  EXPECT_THAT(out, Not(HasSubstr("\x1b[2K")));
  EXPECT_THAT(out, Not(HasSubstr("\x1b[8m")));
  // With the dialog's styling stripped, the whole command reads in order with each control drawn
  // as its symbol.
  EXPECT_THAT(text::stripANSI(out), HasSubstr("rm -rf /srv/data #␍␛[2K␛[8mls -la /tmp␛[0m"));
}

TEST(ConfirmationDialog, ParametersAreShownWholeWithDefaults) {
  ConfirmationDialog d;
  d.show(request("execute_command", {{"command", "df -h | sort -k5 > /tmp/x"}}));
  // renderCommandContent returns unstyled rows: the command itself first, then the parameter
  // lines.
  auto lines = text::splitLines(d.renderCommandContent());
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "df -h | sort -k5 > /tmp/x");
  // Absent work_dir and timeout are spelled out with their defaults, so the screen shows what the
  // call will use.
  EXPECT_THAT(d.renderCommandContent(), HasSubstr("work_dir: the assistant's directory (default)"));
  EXPECT_THAT(d.renderCommandContent(), HasSubstr("timeout: 30 s (default)"));

  d.show(
      request("execute_command", {{"command", "make"}, {"work_dir", "/srv/app"}, {"timeout", 90}}));
  // Given values replace the defaults and lose the "(default)" tag.
  EXPECT_THAT(d.renderCommandContent(), HasSubstr("work_dir: /srv/app"));
  EXPECT_THAT(d.renderCommandContent(), HasSubstr("timeout: 90 s"));

  // For a tool other than execute_command the first row is the tool's name, and the content to be
  // written appears in full, long line included.
  std::string content = "line one is quite long and goes on and on and on\nPermitRootLogin yes";
  d.show(request("write_file", {{"file_path", "/etc/ssh/sshd_config"}, {"content", content}}));
  std::string shown = d.renderCommandContent();
  EXPECT_EQ(text::splitLines(shown)[0], "write_file");
  EXPECT_THAT(shown, HasSubstr("file_path: /etc/ssh/sshd_config"));
  EXPECT_THAT(shown, HasSubstr("line one is quite long and goes on and on and on"));
  EXPECT_THAT(shown, HasSubstr("PermitRootLogin yes"));
}

TEST(ConfirmationDialog, TallContentScrollsAndTheChoicesStay) {
  // A hundred echo lines plus a final rm, far taller than any height below.
  std::string command;
  for (int i = 1; i <= 100; ++i) command += "echo line" + std::to_string(i) + "\n";
  command += "rm -rf /srv/last";
  // Below some size the question, the choices and one line of content need more than
  // the height given: they are kept all the same.
  for (auto [w, h, most] : {std::tuple{80, 12, 12}, std::tuple{40, 6, 6}, std::tuple{20, 3, 9}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    ConfirmationDialog d;
    d.show(request("execute_command", {{"command", command}}));
    auto lines = plainLines(d.Render(w, h));
    std::string all = text::join(lines, "\n");
    EXPECT_LE(lines.size(), static_cast<size_t>(most));
    EXPECT_THAT(all, HasSubstr("Reject ^C"));
    EXPECT_THAT(all, HasSubstr("Run ⏎"));
    EXPECT_THAT(all, HasSubstr("output?"));
    EXPECT_THAT(all, HasSubstr("echo"));
    EXPECT_THAT(all, HasSubstr("lines 1–"));
    // No row may be wider than width minus two, with twelve as the floor: 78 at 80 columns, 38 at
    // 40 and 18 at 20.
    for (const auto& l : lines) EXPECT_LE(text::displayWidth(l), std::max(w - 2, 12)) << l;
    // End jumps to the bottom, where the default rows show and the first echo line is gone; the
    // trailing blank in "echo line1 " keeps line10 to line19 from matching.
    d.HandleKey("end");
    all = text::stripANSI(d.Render(w, h));
    EXPECT_THAT(all, HasSubstr("(default)"));
    EXPECT_THAT(all, Not(HasSubstr("echo line1 ")));
    // Home brings the top back into view after a PageUp.
    d.HandleKey("pgup");
    d.HandleKey("home");
    EXPECT_THAT(text::stripANSI(d.Render(w, h)), HasSubstr("echo"));
  }
  // Scrolled to its end, every line has been on screen once.
  ConfirmationDialog d;
  d.show(request("execute_command", {{"command", command}}));
  std::string seen;
  // Sixty page-downs at 80x12 reach the end; collecting every frame shows paging skips no line,
  // line57 sampling the middle and the rm the very end.
  for (int i = 0; i < 60; ++i) {
    seen += text::stripANSI(d.Render(80, 12));
    d.HandleKey("pgdown");
  }
  EXPECT_THAT(seen, HasSubstr("echo line57"));
  EXPECT_THAT(seen, HasSubstr("rm -rf /srv/last"));
}

TEST(ConfirmationDialog, RenderedFrame) {
  ConfirmationDialog d;
  // A dialog with nothing shown renders as an empty string.
  EXPECT_EQ(d.Render(80), "");
  d.show(request("execute_command", {{"command", "ls /tmp"}}));
  std::string out = d.Render(80);
  // Render records the width it was given.
  EXPECT_EQ(d.Width, 80);
  auto lines = plainLines(out);
  // A one-line command gives seven rows, each starting with the bar; at 80 columns the 77 after
  // the bar make 78.
  ASSERT_EQ(lines.size(), 7u);
  for (const auto& l : lines) {
    EXPECT_EQ(l.rfind("▌", 0), 0u) << l;
    EXPECT_EQ(text::displayWidth(l), 78) << l;  // the bar plus width - 3
  }
  EXPECT_NE(lines[0].find("OK if I run this command and read the output?"), std::string::npos);
  // The ▼ marks the highlighted option, Run, which a Medium request starts on.
  EXPECT_NE(lines[0].find("Reject ^C    Run ⏎ ▼"), std::string::npos);
  EXPECT_EQ(text::trimSpace(lines[3]), "▌ ls /tmp");

  // Once tab moves the highlight to Reject, the header line carries no ▼.
  d.HandleKey("tab");
  EXPECT_NE(text::stripANSI(d.renderHeaderLine(80)).find("Reject ^C    Run ⏎"), std::string::npos);
  EXPECT_EQ(text::stripANSI(d.renderHeaderLine(80)).find("▼"), std::string::npos);

  // Narrow screens keep one blank between the question and the choices, and on screen
  // the choices move to a line of their own rather than off the edge.
  std::string narrow = text::stripANSI(d.renderHeaderLine(10));
  // At ten columns the header line still joins question and choices with one blank, while a 40x6
  // render puts the choices on the third row.
  EXPECT_NE(narrow.find("output? Reject"), std::string::npos) << narrow;
  auto small = plainLines(d.Render(40, 6));
  EXPECT_THAT(small[2], HasSubstr("Reject ^C    Run ⏎"));
}

// A relative file_path is resolved from the work directory and shown with the real path it
// reaches, and the change is shown as a unified diff against the file's current content.
TEST(ConfirmationDialog, FileChangesShowResolvedPathsAndADiff) {
  testing::TempDir tmp;
  const std::filesystem::path root = tmp.path();
  std::filesystem::create_directories(root / "etc" / "app");
  std::filesystem::create_directories(root / "work" / "sub");
  std::ofstream(root / "etc" / "app" / "app.conf") << "a = 1\nb = 2\nc = 3\n";
  const std::string work = (root / "work" / "sub").string();
  const std::string real = (root / "etc" / "app" / "app.conf").string();

  auto write = request("write_file", {{"file_path", "../../etc/app/app.conf"},
                                      {"content", "a = 1\nb = 20\nc = 3\nPermitRootLogin yes\n"}});
  std::string shown;
  // Each described row is stripped of styling and joined with newlines for matching; the boolean
  // is true in every call here.
  for (const auto& l : describeCall(*write, work, true)) shown += text::stripANSI(l.text) + "\n";
  EXPECT_THAT(shown, HasSubstr("file_path: ../../etc/app/app.conf → " + real));
  EXPECT_THAT(shown, HasSubstr("--- " + real));
  // Only the changed line and the appended line are marked; unchanged "c = 3" stays as context.
  EXPECT_THAT(shown, HasSubstr("-b = 2\n+b = 20\n c = 3\n+PermitRootLogin yes\n"));

  auto fresh = request("write_file", {{"file_path", "new.txt"}, {"content", "hello\nworld"}});
  shown.clear();
  for (const auto& l : describeCall(*fresh, work, true)) shown += text::stripANSI(l.text) + "\n";
  // A file that does not exist yet is diffed against empty content, so every line is an addition.
  EXPECT_THAT(shown, HasSubstr("new file:\n@@ -0,0 +1,2 @@\n+hello\n+world\n"));

  // smart_edit shows its instruction and a diff of old_string replaced by new_string in the real
  // file.
  auto edit = request("smart_edit", {{"file_path", real},
                                     {"old_string", "c = 3"},
                                     {"new_string", "c = 3\nd = 4"},
                                     {"instruction", "add d"}});
  shown.clear();
  for (const auto& l : describeCall(*edit, work, true)) shown += text::stripANSI(l.text) + "\n";
  EXPECT_THAT(shown, HasSubstr("instruction: add d"));
  EXPECT_THAT(shown, HasSubstr(" c = 3\n+d = 4\n"));

  // A FIFO is never opened for a preview (it would wait for a writer).
  const std::string fifo = (root / "fifo").string();
  // The FIFO must be created, owner-only, before the preview is asked for, or the test stops here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto toFifo = request("write_file", {{"file_path", fifo}, {"content", "x"}});
  shown.clear();
  for (const auto& l : describeCall(*toFifo, work, true)) shown += text::stripANSI(l.text) + "\n";
  EXPECT_THAT(shown, HasSubstr("current content not shown: not a regular file"));
}

TEST(UnifiedDiff, HunksLikeDiffU) {
  struct Case {
    std::string before, after, want;
  } cases[] = {
      {"same\n", "same\n", ""},
      {"", "a\nb\n", "@@ -0,0 +1,2 @@\n+a\n+b"},
      {"a\nb\nc\n", "a\nB\nc\n", "@@ -1,3 +1,3 @@\n a\n-b\n+B\n c"},
      {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", "1\n2\n3\n4\n5\n6\n7\n8\n9\nX\n",
       "@@ -7,4 +7,4 @@\n 7\n 8\n 9\n-10\n+X"},
      {"a\n1\n2\n3\n4\n5\n6\n7\n8\nb\n", "A\n1\n2\n3\n4\n5\n6\n7\n8\nB\n",
       "@@ -1,4 +1,4 @@\n-a\n+A\n 1\n 2\n 3\n@@ -7,4 +7,4 @@\n 6\n 7\n 8\n-b\n+B"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::join(unifiedDiff(c.before, c.after), "\n"), c.want) << c.before;
  }
}

TEST(FormatParamValue, ListsTextsAndCuts) {
  // Arrays are comma-joined, objects print as map[k:v] and null as <nil>; a cut ends in "..."
  // counted inside max, so 60 x's at 50 keep 47, and at 4 the two-byte é does not fit beside the
  // dots.
  struct Case {
    nlohmann::json value;
    size_t max;
    std::string want;
  } cases[] = {
      {"plain", 50, "plain"},
      {nlohmann::json::array({"a", 1, true}), 50, "a, 1, true"},
      {42.5, 50, "42.5"},
      {nlohmann::json::object({{"k", "v"}}), 50, "map[k:v]"},
      {nullptr, 50, "<nil>"},
      {std::string(60, 'x'), 50, std::string(47, 'x') + "..."},
      {"first\nsecond", 50, "first..."},
      {"é" + std::string(60, 'x'), 4, "..."},  // never half a character
  };
  for (const auto& c : cases) EXPECT_EQ(formatParamValue(c.value, c.max), c.want) << c.value;
}

}  // namespace
}  // namespace tovi::ui
