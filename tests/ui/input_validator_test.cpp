#include "ui/input_validator.h"

#include <gtest/gtest.h>

#include <string>

namespace tovi::ui {
namespace {

TEST(InputValidator, Completeness) {
  struct Case {
    std::string text;
    bool complete;
  } cases[] = {
      {"", true},
      {"echo hi", true},
      {"echo \"hello", false},
      {"echo \"hello\nworld\"", true},
      {"echo 'it''s'", true},
      {"echo \"it's\"", true},
      {"echo 'a \\' b", false},  // a backslash escapes the quote even inside single quotes
      {"echo \\\"", true},
      {"echo \\\\\"", false},  // an escaped backslash does not escape the quote after it
      {"ls \\", false},
      {"ls \\  \t", false},
      {"ls \\\nfoo", true},
      {"echo $(date", false},
      {"echo $(date)", true},
      {"echo )", false},
      {"echo ( ]", false},
      {"f() { echo [x]; }", true},
      {"echo \"(\"", true},
      {"echo '{'", true},
      {"echo \\(", true},
      {"echo 中文 (", false},
  };
  InputValidator v;
  for (const auto& c : cases) EXPECT_EQ(v.IsCommandComplete(c.text), c.complete) << c.text;
}

TEST(InputValidator, PartsSeparately) {
  InputValidator v;
  EXPECT_FALSE(v.areQuotesClosed("'abc"));
  EXPECT_TRUE(v.areBracketsClosed("'abc"));
  EXPECT_FALSE(v.areBracketsClosed("a)b(c"));
  EXPECT_TRUE(v.hasLineContinuation("a \\ \t"));
  EXPECT_FALSE(v.hasLineContinuation("a \\x"));
  EXPECT_FALSE(v.hasLineContinuation(""));
}

}  // namespace
}  // namespace tovi::ui
