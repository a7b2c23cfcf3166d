// What of a command's output may be drawn inside the interface.
#include <gtest/gtest.h>

#include "ui/output_text.h"

namespace tovi::ui {
namespace {

TEST(CleanOutput, KeepsStylesAndDropsEveryOtherControl) {
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"colours stay", "\x1b[1;31mred\x1b[0m", "\x1b[1;31mred\x1b[0m"},
      {"clear and home", "\x1b[H\x1b[2J\x1b[3Jtop", "top"},
      {"erase in the middle", "A\x1b[2JB\n", "AB\n"},
      {"modes of the terminal", "\x1b[?1000l\x1b[?1006l\x1b[?25hx\x1b[?1049ly", "xy"},
      {"scroll region", "R\x1b[5;10rS", "RS"},
      {"title and hyperlink", "\x1b]0;title\a\x1b]8;;http://x\x1b\\link", "link"},
      {"charset and keypad",
       "\x1b(B\x1b=a\x1b"
       "c",
       "a"},
      {"vertical tab, form feed, backspace, bell", "a\vb\fc\bd\ae", "abcde"},
      {"line breaks", "a\r\nb\rc\n", "a\nb\nc\n"},
      {"C1 controls as characters", "a\u009b2Jb", "a2Jb"},
      {"unterminated sequence at the end", "ok\x1b[12", "ok"},
      {"invalid bytes",
       "a\xff"
       "b",
       "a\uFFFDb"},
      {"tabs to 8-column stops", "a\tb\tc\n1234567\tx\n\tz",
       "a       b       c\n1234567 x\n        z"},
      {"tabs count wide characters and ignore styles", "\x1b[31m日\x1b[0m\tx",
       "\x1b[31m日\x1b[0m      x"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanOutput(c.in), c.out) << c.name;
}

TEST(CleanLine, NoStylesNoBreaks) {
  EXPECT_EQ(cleanLine("/tmp/\x1b[?1049l\x1b[31mdir\nname\t!"), "/tmp/dirname    !");
}

}  // namespace
}  // namespace tovi::ui
