/*
 * Tests how InteractiveCommandDetector judges from a command's first output whether it took over
 * the screen, and the helpers withoutAlternateScreen and containsAltScreenOff. The detector is fed
 * chunk by chunk and its verdict sticks: once the scan limit is reached or full screen is seen,
 * later chunks change nothing until ResetScan.
 */
#include "ui/interactive.h"

#include <gtest/gtest.h>

namespace tovi::ui {
namespace {

// The sequence can arrive in any chunk, so chunk results are combined with OR. 4000 filler bytes
// plus the 8-byte enter sequence end within 4096, while 4096 filler bytes use up the limit before
// it starts.
TEST(InteractiveCommandDetector, AlternateScreenAnywhereInTheFirst4096Bytes) {
  struct Case {
    std::vector<std::string> chunks;
    bool fullScreen;
  } cases[] = {
      {{"\x1b[?1049h\x1b[H"}, true},
      {{"text ", "\x1b[?47h"}, true},
      {{"\x1b[?10", "47h"}, true},  // split across chunks
      {{std::string(4000, 'x'), "\x1b[?1049h"}, true},
      {{std::string(4096, 'x'), "\x1b[?1049h"}, false},  // past the scan limit
      {{"plain output\r\n"}, false},
  };
  for (const auto& c : cases) {
    InteractiveCommandDetector d;
    bool detected = false;
    for (const auto& chunk : c.chunks) detected = d.ScanOutput(chunk) || detected;
    EXPECT_EQ(detected, c.fullScreen) << c.chunks.back();
    EXPECT_EQ(d.GetDetectedMode() == InteractiveMode::FullScreen, c.fullScreen);
  }
}

// Everything from an alternate-screen enter to its matching leave is dropped, and so is an enter
// that is never left; a leave with no enter before it in the same text is kept unchanged.
TEST(AlternateScreen, WhatWasDrawnThereIsNotTheCommandsOutput) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain\r\n", "plain\r\n"},
      {"a\x1b[?1049hscreen\x1b[?1049lSTATUS=1\r\n", "aSTATUS=1\r\n"},
      {"\x1b[?47hx\x1b[?47l\x1b[?1049hy\x1b[?1049lz", "z"},
      {"before\x1b[?1049hstill drawing", "before"},
      {"\x1b[?1049lafter", "\x1b[?1049lafter"},  // left a screen entered earlier
      {"\x1b[?1049h\x1b[?1049l\x1b[?1049hredrawn\x1b[?1049lend", "end"},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutAlternateScreen(c.in), c.out) << c.in;
}

// Cursor-key mode counts only together with a clear, a home move or a hidden cursor, and only
// within the first 512 bytes; 600 filler bytes push it past that.
TEST(InteractiveCommandDetector, ClearAndCursorHeuristicOnlyWithin512Bytes) {
  InteractiveCommandDetector early;
  EXPECT_TRUE(early.ScanOutput("\x1b[?1h\x1b[2J\x1b[H"));
  InteractiveCommandDetector hidden;
  EXPECT_TRUE(hidden.ScanOutput("\x1b[?1h\x1b[?25l"));
  InteractiveCommandDetector cursorKeysAlone;
  EXPECT_FALSE(cursorKeysAlone.ScanOutput("\x1b[?1h"));
  InteractiveCommandDetector late;
  EXPECT_FALSE(late.ScanOutput(std::string(600, 'x') + "\x1b[?1h\x1b[H\x1b[2J"));
}

TEST(InteractiveCommandDetector, CompleteScanIsFinalUntilReset) {
  // A limit of 8 makes the scan complete after exactly 8 bytes, before the sequence arrives.
  InteractiveCommandDetector d(8);
  EXPECT_FALSE(d.ScanOutput("12345678"));
  EXPECT_TRUE(d.IsScanComplete());
  EXPECT_FALSE(d.ScanOutput("\x1b[?1049h")) << "the decision was already made";
  d.ResetScan();
  EXPECT_FALSE(d.IsScanComplete());
  EXPECT_TRUE(d.ScanOutput("\x1b[?1049h"));
  EXPECT_TRUE(d.ScanOutput("anything")) << "stays detected";
}

TEST(InteractiveCommandDetector, AltScreenOffSequences) {
  EXPECT_TRUE(containsAltScreenOff("bye\x1b[?1049l"));
  EXPECT_TRUE(containsAltScreenOff("\x1b[?47l"));
  EXPECT_TRUE(containsAltScreenOff("\x1b[?1047l"));
  EXPECT_FALSE(containsAltScreenOff("\x1b[?1049h"));
}

}  // namespace
}  // namespace tovi::ui
