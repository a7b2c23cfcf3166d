// Counting the start-up prompts, however the output is cut into chunks.
#include <gtest/gtest.h>

#include "ui/shell_startup.h"

namespace tovi::ui {
namespace {

// Feeds the same output whole and in pieces of 1, 5 and 13 bytes. ready() must turn true exactly
// when the bytes fed reach the end of the second marker, wherever the chunk boundaries fall.
TEST(ShellStartupTest, ReadyAfterTwoStatusSignalsInAnyChunking) {
  const std::string out = "Last login\r\n\x1b]777;precmd;0\a$ \r\n\x1b]777;precmd;0\a$ ";
  const std::string marker = "\x1b]777;precmd;";
  const size_t readyAt = out.rfind(marker) + marker.size();
  for (size_t piece : {out.size(), size_t{1}, size_t{5}, size_t{13}}) {
    ShellStartup s;
    for (size_t fed = 0; fed < out.size(); fed += piece) {
      s.feed(std::string_view(out).substr(fed, piece));
      EXPECT_EQ(s.ready(), fed + piece >= readyAt) << "piece " << piece << ", fed " << fed;
    }
  }
}

// A single marker, split from the prompt text and followed by more output, counts once and leaves
// the shell not ready.
TEST(ShellStartupTest, OneSignalIsNotCountedTwice) {
  ShellStartup s;
  s.feed("\x1b]777;precmd;0\a");
  s.feed("$ ");
  s.feed("more text");
  EXPECT_FALSE(s.ready());
}

}  // namespace
}  // namespace tovi::ui
