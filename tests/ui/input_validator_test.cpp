/*
 * Checks InputValidator's verdict on whether a typed shell line is complete enough to run, one
 * table case at a time through IsCommandComplete. It then checks the quote, bracket and
 * trailing-backslash checks on their own, and the reason text that whyIncomplete gives. An empty
 * line counts as complete, and an empty reason means nothing keeps the line open.
 */
#include "ui/input_validator.h"

#include <gtest/gtest.h>

#include <string>

namespace tovi::ui {
namespace {

// A line is complete only when nothing is left open; a stray closer such as the ) in "echo )" also
// makes it incomplete.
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
      {"echo 'a \\' b", true},  // as in bash, nothing escapes inside single quotes
      {"echo 'C:\\'", true},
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
      // comments, here-document bodies and case patterns are not searched
      {"ls # don't", true},
      {"ls # (", true},
      {"ls # trailing \\", true},
      {"echo a#b'", false},
      {"echo ${#x} 'y", false},
      {"cat <<EOF\nit's here\nEOF", true},
      {"cat <<'EOF' >f\n(unbalanced\n  EOF\nEOF\necho done", true},
      {"cat <<-EOF\n\tdon't\n\tEOF", true},
      {"cat <<EOF\nit's", false},
      {"cat <<< \"x\"", true},
      {"echo $((1 << 2))", true},
      {"case $x in a) echo a;; b|c) echo b;; esac", true},
      {"case $x in\n  a) echo a;;\n  *) echo other;;\nesac", true},
      {"case $x in a) echo a;;", false},
      {"echo case a)", false},
      {"( case x in a) echo;; esac )", true},
      {"for f in *; do case $f in *.c) echo $f;; esac; done", true},
      {"echo \"$(echo ')')\"", true},
  };
  InputValidator v;
  for (const auto& c : cases) EXPECT_EQ(v.IsCommandComplete(c.text), c.complete) << c.text;
}

TEST(InputValidator, PartsSeparately) {
  InputValidator v;
  // The quote check and the bracket check look at different things: an open single quote fails the
  // first, but with no brackets it passes the second.
  EXPECT_FALSE(v.areQuotesClosed("'abc"));
  EXPECT_TRUE(v.areBracketsClosed("'abc"));
  // Order counts, not just totals: a closer before its opener is unbalanced even though there is
  // one of each.
  EXPECT_FALSE(v.areBracketsClosed("a)b(c"));
  // A backslash followed only by spaces and a tab still continues the line, a backslash before
  // another character does not, and an empty string has none.
  EXPECT_TRUE(v.hasLineContinuation("a \\ \t"));
  EXPECT_FALSE(v.hasLineContinuation("a \\x"));
  EXPECT_FALSE(v.hasLineContinuation(""));
}

TEST(InputValidator, SaysWhyALineStaysOpen) {
  InputValidator v;
  EXPECT_EQ(v.whyIncomplete("echo 'abc"), "unclosed ' quote");
  EXPECT_EQ(v.whyIncomplete("echo \"abc"), "unclosed \" quote");
  EXPECT_EQ(v.whyIncomplete("echo $(date"), "unclosed ( bracket");
  EXPECT_EQ(v.whyIncomplete("echo )"), "unmatched ) bracket");
  EXPECT_EQ(v.whyIncomplete("cat <<END\nx"), "here-document waits for its END line");
  EXPECT_EQ(v.whyIncomplete("case x in"), "case without esac");
  EXPECT_EQ(v.whyIncomplete("ls \\"), "line ends with \\");
  // The quote after # sits in a comment, so nothing is open and the reason is empty.
  EXPECT_EQ(v.whyIncomplete("ls # don't"), "");
}

}  // namespace
}  // namespace tovi::ui
