#include "ui/confirmation.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace tovi::ui {
namespace {

std::shared_ptr<const ConfirmationRequest> request(std::string tool, nlohmann::json params) {
  auto r = std::make_shared<ConfirmationRequest>();
  r->ID = "confirm-1";
  r->ToolName = std::move(tool);
  r->Parameters = std::move(params);
  return r;
}

TEST(ConfirmationDialog, KeysFollowTheHighlight) {
  using S = ConfirmationState;
  struct Case {
    std::vector<std::string> keys;
    S want;
  } cases[] = {
      {{"enter"}, S::Approved},
      {{"y"}, S::Approved},
      {{" "}, S::Approved},
      {{"tab", "y"}, S::Rejected},  // y follows the highlight
      {{"tab", "enter"}, S::Rejected},
      {{"tab", "tab", "enter"}, S::Approved},
      {{"right", "left", "Y"}, S::Approved},
      {{"h", "l", "shift+tab", "enter"}, S::Rejected},
      {{"n"}, S::Rejected},
      {{"N"}, S::Rejected},
      {{"esc"}, S::Rejected},
      {{"ctrl+c"}, S::Rejected},
  };
  for (const auto& c : cases) {
    ConfirmationDialog d;
    d.Show(request("execute_command", {{"command", "ls"}}));
    std::pair<bool, S> last{false, S::Hidden};
    for (const auto& k : c.keys) last = d.HandleKey(k);
    EXPECT_TRUE(last.first);
    EXPECT_EQ(last.second, c.want) << c.keys.back();
  }
  ConfirmationDialog d;
  EXPECT_FALSE(d.HandleKey("y").first) << "hidden dialog takes no key";
  d.Show(request("execute_command", {{"command", "ls"}}));
  auto other = d.HandleKey("x");
  EXPECT_FALSE(other.first);
  EXPECT_EQ(other.second, S::Pending);
}

TEST(ConfirmationDialog, ShowsTheCommandExactlyOrTheToolWithItsParameters) {
  ConfirmationDialog d;
  d.Show(request("execute_command", {{"command", "df -h | sort -k5 > /tmp/x"}, {"timeout", 5}}));
  EXPECT_EQ(text::stripANSI(d.renderCommandContent()), "df -h | sort -k5 > /tmp/x");

  std::string content = "line one is quite long and goes on and on and on\nline two";
  d.Show(request("write_file", {{"file_path", "/etc/motd"}, {"content", content}}));
  EXPECT_EQ(text::stripANSI(d.renderCommandContent()),
            "write_file content=line one is quite long and goes on and on and o... "
            "file_path=/etc/motd");
}

TEST(ConfirmationDialog, RenderedFrame) {
  ConfirmationDialog d;
  EXPECT_EQ(d.Render(80), "");
  d.Show(request("execute_command", {{"command", "ls /tmp"}}));
  std::string out = d.Render(80);
  EXPECT_EQ(d.Width, 80);
  auto lines = text::splitLines(text::stripANSI(out));
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& l : lines) {
    EXPECT_EQ(l.rfind("▌", 0), 0u) << l;
    EXPECT_EQ(text::displayWidth(l), 78) << l;  // the bar plus width - 3
  }
  EXPECT_NE(lines[0].find("OK if I run this command and read the output?"), std::string::npos);
  EXPECT_NE(lines[0].find("Reject ^C    Run ⏎ ▼"), std::string::npos);
  EXPECT_EQ(lines[2], "▌ ls /tmp" + std::string(77 - 9 + 1, ' ').substr(0, 76 - 7));

  d.HandleKey("tab");
  EXPECT_NE(text::stripANSI(d.renderHeaderLine(80)).find("Reject ^C    Run ⏎"), std::string::npos);
  EXPECT_EQ(text::stripANSI(d.renderHeaderLine(80)).find("▼"), std::string::npos);

  // Narrow screens keep one blank between the question and the choices.
  std::string narrow = text::stripANSI(d.renderHeaderLine(10));
  EXPECT_NE(narrow.find("output? Reject"), std::string::npos) << narrow;
}

TEST(FormatParamValue, ListsTextsAndCuts) {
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
