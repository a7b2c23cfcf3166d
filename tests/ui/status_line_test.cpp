// The status line always takes exactly one row.
#include <gtest/gtest.h>

#include "base/text.h"
#include "ui/status_line.h"

namespace tovi::ui {
namespace {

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

}  // namespace
}  // namespace tovi::ui
