/*
 * Checks tab completion of a shell line: file names from a per-test temporary directory, command
 * names for a lone first word, the common-prefix and last-word helpers, and how a chosen
 * completion is spliced back into the line. A fixture creates a fresh directory before each test
 * and removes it afterwards, so tests that touch files never see each other's names. Where several
 * names are expected, the result is sorted first because directory order is not fixed.
 */
#include "ui/completion.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace tovi::ui {
namespace {

namespace fs = std::filesystem;

class Completion : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps separate runs of the test binary apart and the test name keeps tests
    // apart; remove_all before create_directories means each test starts from an empty directory
    // even if an earlier run left one behind.
    dir_ =
        fs::temp_directory_path() / ("tovi-completion-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Creates or truncates a one-byte regular file; only its name matters to completion.
  void touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }
  std::string cwd() const { return dir_.string(); }

  fs::path dir_;
  // Passed to every completion call; no test inspects what it records.
  logger::Logger log_;
};

TEST_F(Completion, FileNamesInTheGivenDirectory) {
  // The word after the command is the prefix, so "al" matches the two files starting with it and
  // never "beta".
  for (auto name : {"alpha.txt", "alpine.log", "beta"}) touch(name);
  auto al = getCompletions("cat al", cwd(), log_);
  std::sort(al.begin(), al.end());
  EXPECT_EQ(al, (std::vector<std::string>{"alpha.txt", "alpine.log"}));
  EXPECT_EQ(getCompletions("cat be", cwd(), log_), (std::vector<std::string>{"beta"}));
  // A trailing blank starts an empty word, which matches every entry in the directory.
  auto all = getCompletions("ls ", cwd(), log_);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"alpha.txt", "alpine.log", "beta"}));
  EXPECT_TRUE(getCompletions("cat zz", cwd(), log_).empty());
  // A line of blanks gives no completion at all, neither files nor commands.
  EXPECT_TRUE(getCompletions("   ", cwd(), log_).empty());
}

TEST_F(Completion, AtMostTwentyResults) {
  // Thirty files all match "f", more than kMaxCompletions, so the result must be cut to exactly
  // that size.
  for (int i = 0; i < 30; ++i) touch("f" + std::to_string(i));
  EXPECT_EQ(getFileCompletions("f", cwd(), log_).size(), kMaxCompletions);
}

TEST_F(Completion, CommandNamesForALoneFirstWord) {
  // With no blank the only word is completed as a command name; compgen is a bash builtin, so it
  // is found without relying on what PATH holds.
  EXPECT_EQ(getCompletions("compge", cwd(), log_), (std::vector<std::string>{"compgen"}));
  // The flag "-x" yields an empty list rather than any error text.
  EXPECT_TRUE(runCompgenCommand("-x", "ls", cwd(), log_).empty());
  // echo is both a builtin and a program on PATH: still one completion.
  auto echo = getCommandCompletions("echo", cwd(), log_);
  EXPECT_EQ(std::count(echo.begin(), echo.end(), "echo"), 1);
}

TEST_F(Completion, ShellSyntaxInTheWordIsMatchedLiterallyAndNeverRuns) {
  // Names holding $ and ; show that such characters are still matched as plain text once the
  // unsafe words below find nothing.
  touch("a$b");
  touch("semi;colon");
  // Each word would create a PWNED file if a shell read it unquoted, and "-o" must not be taken as
  // an option; the file, command and whole-line paths must all return nothing.
  for (std::string word : {"$(touch PWNED1)", "`touch PWNED2`", "x; touch PWNED3",
                           "\"; touch PWNED4; \"", "'$(touch PWNED5)'", "-o"}) {
    EXPECT_TRUE(getFileCompletions(word, cwd(), log_).empty()) << word;
    EXPECT_TRUE(getCommandCompletions(word, cwd(), log_).empty()) << word;
    EXPECT_TRUE(getCompletions("cat " + word, cwd(), log_).empty()) << word;
  }
  EXPECT_EQ(getFileCompletions("a$", cwd(), log_), (std::vector<std::string>{"a$b"}));
  EXPECT_EQ(getFileCompletions("semi;", cwd(), log_), (std::vector<std::string>{"semi;colon"}));
  // No PWNED file may appear in the test directory.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string().find("PWNED"), std::string::npos);
  }
  // These relative paths check the process's own working directory as well.
  for (int i = 1; i <= 5; ++i) EXPECT_FALSE(fs::exists("PWNED" + std::to_string(i)));
}

TEST_F(Completion, DirectoriesEndWithASlashAndEscapedBlanksContinueTheWord) {
  fs::create_directory(dir_ / "my dir");
  touch("my file.txt");
  // The backslash-escaped blank keeps "my d" one word, and a directory completion ends with a
  // slash.
  auto got = getCompletions("ls my\\ d", cwd(), log_);
  EXPECT_EQ(got, (std::vector<std::string>{"my dir/"}));
  // An unclosed single quote also keeps the blank inside the word; the quote itself is not part of
  // the match.
  EXPECT_EQ(getCompletions("cat 'my f", cwd(), log_), (std::vector<std::string>{"my file.txt"}));
  // a first word holding a slash is a path, not a command name
  EXPECT_EQ(getCompletions("./my\\ d", cwd(), log_), (std::vector<std::string>{"./my dir/"}));
  // After ";" a new command starts, so "compge" is completed as a command name again.
  EXPECT_EQ(getCompletions("ls; compge", cwd(), log_), (std::vector<std::string>{"compgen"}));
}

TEST(CompletionText, CommonPrefixAndLastWord) {
  // The common prefix is what can be filled in when several completions remain; no candidates, or
  // no shared first byte, give the empty string.
  EXPECT_EQ(findCommonPrefix({"alpha", "alpine", "alps"}), "alp");
  EXPECT_EQ(findCommonPrefix({"x", "y"}), "");
  EXPECT_EQ(findCommonPrefix({}), "");
  EXPECT_EQ(findCommonPrefix({"中文", "中字"}), "\xe4\xb8\xad");  // byte-wise

  // getLastWord undoes the line's quoting: escapes, an open single quote and a backslash inside an
  // open double quote all yield the raw text the completer matches against, and a trailing blank
  // yields an empty word.
  EXPECT_EQ(getLastWord("cat /et"), "/et");
  EXPECT_EQ(getLastWord("cat my\\ fi"), "my fi");
  EXPECT_EQ(getLastWord("cat 'my fi"), "my fi");
  EXPECT_EQ(getLastWord("cat \"a\\$b"), "a$b");
  EXPECT_EQ(getLastWord("gi"), "gi");
  EXPECT_EQ(getLastWord("cat "), "");
  EXPECT_EQ(getLastWord(""), "");
}

TEST(CompletionText, Apply) {
  // Each case gives the line now, the line the completion was computed for, the chosen text and
  // the expected line; a null want means the completion is dropped.
  struct Case {
    std::string current, partial, completion;
    std::optional<std::string> want;
  } cases[] = {
      {"gi", "gi", "git", "git"},
      {"cat /et", "cat /et", "/etc/", "cat /etc/"},
      {"ls ", "ls ", "notes.txt", "ls notes.txt"},
      {"cp a a", "cp a a", "abc", "cp a abc"},  // the last occurrence is replaced
      {"echo x", "cat /et", "/etc/", std::nullopt},
      // what is inserted is quoted so that bash reads back the very name
      {"cat my", "cat my", "my file.txt", "cat my\\ file.txt"},
      {"cat my\\ f", "cat my\\ f", "my file.txt", "cat my\\ file.txt"},
      {"cat 'my f", "cat 'my f", "my file.txt", "cat my\\ file.txt"},
      {"cat it", "cat it", "it's $5 (x)", "cat it\\'s\\ \\$5\\ \\(x\\)"},
      {"cd my", "cd my", "my dir/", "cd my\\ dir/"},
      {"cat a", "cat a", "a\nb", "cat $'a\\nb'"},
      {"cat ~/no", "cat ~/no", "~/notes", "cat ~/notes"},
      {"cat #", "cat #", "#x", "cat \\#x"},
  };
  // When current and partial differ, as in the "echo x" case, the line changed after completion
  // was asked for and nothing is applied.
  for (const auto& c : cases) {
    EXPECT_EQ(applyCompletionText(c.current, c.partial, c.completion), c.want) << c.current;
  }
}

}  // namespace
}  // namespace tovi::ui
