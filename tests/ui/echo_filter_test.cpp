// Holding back a typed command's echo until its start signal, without a shell.
#include <gtest/gtest.h>

#include "ui/echo_filter.h"

namespace tovi::ui {
namespace {

// The tracker sees each chunk first, so the filter knows whether the start signal has arrived;
// only the shown part is returned.
struct Fixture {
  CommandTracker tracker;
  EchoFilter echo;
  logger::Logger log;
  std::string feed(const std::string& chunk) {
    tracker.ScanOutput(chunk);
    return echo.take(chunk, tracker, log).shown;
  }
};

TEST(EchoFilterTest, EchoSplitBeforeTheStartSignalIsHeldThenDropped) {
  Fixture f;
  f.tracker.MarkPending();
  f.echo.expect("echo hi");
  // The echo arrives split around the start signal: the first part is held, and when the signal
  // comes the echo is dropped and only the output after it is shown.
  EXPECT_EQ(f.feed("echo "), "") << "held";
  EXPECT_TRUE(f.echo.awaitingStart());
  EXPECT_EQ(f.feed("hi\r\n\x1b]777;preexec;echo hi\ahi\r\n"), "hi\r\n");
  EXPECT_FALSE(f.echo.awaitingStart());
  EXPECT_EQ(f.feed("more\r\n"), "more\r\n") << "later chunks of the running command";
}

TEST(EchoFilterTest, GivesUpWaitingPastTheBound) {
  Fixture f;
  f.tracker.MarkPending();
  f.echo.expect("cat big");
  std::string piece(4096, 'x');
  std::string shown;
  size_t sent = 0;
  // 4096-byte chunks with no start signal are fed until the filter releases something or more than
  // kMaxHeld bytes have gone in.
  for (; sent <= EchoFilter::kMaxHeld && shown.empty(); sent += piece.size()) {
    shown = f.feed(piece);
  }
  EXPECT_FALSE(f.echo.awaitingStart());
  EXPECT_EQ(shown.size(), sent) << "everything held is shown at once";
}

TEST(EchoFilterTest, ResetDropsWhatWasHeld) {
  Fixture f;
  f.tracker.MarkPending();
  f.echo.expect("ls");
  f.feed("ls");
  f.echo.reset();
  // Both are reset, as before a new command.
  f.tracker.Reset();
  EXPECT_EQ(f.feed("after"), "after");
}

}  // namespace
}  // namespace tovi::ui
