/*
 * Checks how Viewport, built from a width and a height, scrolls, clamps and pads. The offset stays
 * between 0 and the line count less the height. Replacing the content keeps the offset while it
 * still fits, and each row of the view is cut or padded to the width.
 */
#include "tui/viewport.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace tovi::tui {
namespace {

std::string lines(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? "\n" : "") + std::to_string(i);
  return out;
}

TEST(Viewport, ScrollsByLinesPagesAndEnds) {
  Viewport vp(4, 3);
  vp.setContent(lines(10));
  EXPECT_EQ(vp.totalLineCount(), 10);
  EXPECT_EQ(vp.view(), "0   \n1   \n2   ");
  EXPECT_TRUE(vp.atTop());
  vp.lineDown(2);
  EXPECT_EQ(vp.yOffset(), 2);
  // pageDown adds a full height, 2 to 5. viewDown would reach 8 but stops at 10 - 3 = 7, and
  // halfViewUp then moves back one row (3 / 2).
  vp.pageDown();
  EXPECT_EQ(vp.yOffset(), 5);
  vp.viewDown();
  EXPECT_EQ(vp.yOffset(), 7);  // clamped at the last full page
  EXPECT_TRUE(vp.atBottom());
  EXPECT_EQ(vp.view(), "7   \n8   \n9   ");
  vp.halfViewUp();
  EXPECT_EQ(vp.yOffset(), 6);
  vp.pageUp();
  EXPECT_EQ(vp.yOffset(), 3);
  vp.lineUp(100);
  EXPECT_EQ(vp.yOffset(), 0);
  vp.gotoBottom();
  EXPECT_EQ(vp.yOffset(), 7);
  vp.gotoTop();
  EXPECT_EQ(vp.yOffset(), 0);
}

TEST(Viewport, NewContentKeepsTheReadersPlace) {
  Viewport vp(10, 3);
  vp.setContent(lines(10));
  vp.setYOffset(4);
  vp.setContent(lines(20));
  EXPECT_EQ(vp.yOffset(), 4);
  EXPECT_FALSE(vp.atBottom());
  vp.setContent(lines(3));  // the old place no longer exists
  EXPECT_EQ(vp.yOffset(), 0);
  EXPECT_TRUE(vp.atBottom());
}

TEST(Viewport, ShortContentAndWideLines) {
  Viewport vp(5, 3);
  vp.setContent("\x1b[32mabcdefgh\x1b[0m\n日本語");
  EXPECT_TRUE(vp.atBottom());
  auto rows = text::splitLines(vp.view());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(text::stripANSI(rows[0]), "abcde");
  EXPECT_NE(rows[0].find("\x1b[0m"), std::string::npos);
  // At width 5, "語" would end in column 6, so it is left out and a space fills the row; the
  // missing third line is all padding.
  EXPECT_EQ(rows[1], "日本 ");
  EXPECT_EQ(rows[2], "     ");
  vp.lineDown(5);
  EXPECT_EQ(vp.yOffset(), 0);
}

}  // namespace
}  // namespace tovi::tui
