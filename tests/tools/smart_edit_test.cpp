/*
 * Drives SmartEditTool's handler on files in a scratch directory and checks both its reply text
 * and the file left on disk. Each test writes a file, calls edit, and compares the result. The
 * cases cover which of the exact, regex and flexible strategies takes a match and how many places
 * it changes, how line endings and indentation are kept, when a missing file is created, and that
 * each failed edit shown leaves the file as it was.
 */
#include "tools/smart_edit.h"

#include <gtest/gtest.h>

#include "tools/temp_dir.h"

namespace tovi::tools {
namespace {

using testing::TempDir;

// Builds the tool's parameters; expected_replacements is set only when expected is nonzero, so the
// default of 0 sends no count at all.
Result<std::string> edit(const std::string& path, const std::string& oldStr,
                         const std::string& newStr, int expected = 0) {
  Params p{
      {"file_path", path}, {"old_string", oldStr}, {"new_string", newStr}, {"instruction", "test"}};
  if (expected != 0) p["expected_replacements"] = expected;
  return SmartEditTool().Handler(Context::background(), p);
}

// The exact failure text the tool reports when no strategy finds a place to edit.
std::string failedText(const std::string& path) {
  return "Failed to edit: 0 occurrences found for old_string in " + path +
         ". No edits made. Use read_file to verify current content.";
}

TEST(SmartEdit, ExactCountMustMatchAndRegexOnlyAnchorsAtTheStart) {
  TempDir dir;
  const std::string body = "x = 1\nfoo()\nbar()\ny = 2\nfoo()\nbar()\n";
  std::string path = dir.write("a.py", body);

  // The block occurs twice, no count is given, and neither copy is at the start of the file, so
  // the tool reports 0 occurrences and writes nothing.
  auto r = edit(path, "foo()\nbar()", "baz()");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), failedText(path));
  EXPECT_EQ(dir.read("a.py"), body) << "a failed edit leaves the file alone";

  // With a count of 2 both copies are replaced by exact match, and $1 is written literally, not as
  // a group reference.
  r = edit(path, "foo()\nbar()", "baz($1)", 2);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "Successfully modified file: " + path + " (2 replacements using exact match)");
  EXPECT_EQ(dir.read("a.py"), "x = 1\nbaz($1)\ny = 2\nbaz($1)\n");

  // With the first occurrence at the very start, the regex strategy takes that one alone.
  path = dir.write("b.py", "foo()\nbar()\ny = 2\nfoo()\nbar()\n");
  r = edit(path, "foo()\nbar()", "baz()");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "Successfully modified file: " + path + " (1 replacements using regex match)");
  EXPECT_EQ(dir.read("b.py"), "baz()\ny = 2\nfoo()\nbar()\n");
}

TEST(SmartEdit, FlexibleMatchReindentsTheNewLines) {
  TempDir dir;
  std::string path = dir.write("f.py", "def f():\n    if x:\n        return 1\n    return 2\n");
  // The old text is indented by two spaces where the file uses eight; flexible match ignores that,
  // and each new line takes the file's indentation plus its own: the second line's four extra
  // spaces over a base of four give eight.
  auto r = edit(path, "if x:\n  return 1", "if y:\n    return $2");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "Successfully modified file: " + path + " (1 replacements using flexible match)");
  EXPECT_EQ(dir.read("f.py"), "def f():\n    if y:\n        return $2\n    return 2\n");

  // An empty replacement leaves one line holding only the indentation.
  r = edit(path, "if y:\n return $2", "");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(dir.read("f.py"), "def f():\n    \n    return 2\n");
}

TEST(SmartEdit, RegexToleratesSpacingAroundBracketsOnlyAtTheStart) {
  TempDir dir;
  const std::string spread = "config = {\n  \"a\" :  [ 1,\n 2 ]\n}\nrest\n";
  std::string path = dir.write("c.txt", spread);
  // Spaces and line breaks in the file around the braces, colon and brackets still match the
  // compact old text, the whole spread block is replaced, and $& stays literal.
  auto r = edit(path, "config={\"a\":[1, 2]}", "config = $&");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "Successfully modified file: " + path + " (1 replacements using regex match)");
  EXPECT_EQ(dir.read("c.txt"), "config = $&\nrest\n");

  std::string later = dir.write("d.txt", "first line\n" + spread);
  // The same block one line down is no longer at the start, so nothing matches.
  r = edit(later, "config={\"a\":[1, 2]}", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), failedText(later));
}

TEST(SmartEdit, KeepsCrlfFilesCrlf) {
  TempDir dir;
  struct Case {
    std::string before, oldStr, newStr, after;
  };
  // Each case rewrites f.txt. The first turns the new text's line feed into CRLF, the second
  // matches an old text that itself ends in CRLF and keeps the two-space indent, and the third
  // writes its one CRLF back as a line feed.
  for (const Case& c : {
           Case{"one\r\ntwo\r\nthree\r\n", "two", "TWO\nTOO", "one\r\nTWO\r\nTOO\r\nthree\r\n"},
           Case{"a\r\n  b\r\nc\r\n", "b\r\n", "B\n", "a\r\n  B\r\nc\r\n"},
           // Mostly line feeds: written with line feeds, as before.
           Case{"a\nb\nc\r\nd\n", "b", "B", "a\nB\nc\nd\n"},
       }) {
    SCOPED_TRACE(c.before);
    std::string path = dir.write("f.txt", c.before);
    auto r = edit(path, c.oldStr, c.newStr);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(dir.read("f.txt"), c.after);
  }
}

TEST(SmartEdit, CreatesMissingFilesOnlyForAnEmptyOldString) {
  TempDir dir;
  std::string path = dir.path("new/sub/file.txt");
  // An empty old string on a missing path creates the file together with its missing parent
  // directories.
  auto r = edit(path, "", "hello $1\n");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "Created new file: " + path + " with provided content");
  EXPECT_EQ(dir.read("new/sub/file.txt"), "hello $1\n");

  // A missing file with a non-empty old string is a read error, not a creation.
  r = edit(dir.path("missing.txt"), "x", "y");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "failed to read file: open " + dir.path("missing.txt") + ": no such file or directory");

  // An empty old text names no place in a file that has content.
  std::string blanks = dir.write("blank.txt", "a\n\nb\n");
  r = edit(blanks, "", "X");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(dir.read("blank.txt"), "a\n\nb\n");
}

TEST(SmartEdit, NegativeExpectationNeverMatches) {
  TempDir dir;
  std::string path = dir.write("n.txt", "abc");
  // A count of -1 fails even though abc occurs once, and the file is untouched.
  auto r = edit(path, "abc", "x", -1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(dir.read("n.txt"), "abc");
}

}  // namespace
}  // namespace tovi::tools
