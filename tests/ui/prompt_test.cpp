/*
 * Checks how a shell prompt is recognised in command output, both as a single line and as the last
 * line of a text. Also checks how the text above such a prompt is kept, with carriage returns
 * turned into line feeds and trailing blank lines dropped. A logger writing into a vector lets the
 * stripping test check the debug lines it emits.
 */
#include "ui/prompt.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

namespace tovi::ui {
namespace {

// Log sink that keeps every line, so has() can later search them for any substring.
struct Lines : logger::LineWriter {
  std::vector<std::string> lines;
  void writeLine(std::string_view line) override { lines.emplace_back(line); }
  bool has(std::string_view part) const {
    for (const auto& l : lines) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

TEST(IsShellPrompt, Cases) {
  struct Case {
    std::string line;
    bool prompt;
  } cases[] = {
      {"user@host:~$", true},
      {"[root@box tmp]#", true},
      {"  /srv/app$  ", true},
      {"~#", true},
      {"bash-5.2$", false},
      {"$", false},
      {"#", false},
      {"", false},
      {"price: 5$", false},
      {"a@b:c$", true},
      {"a@b$", false},
      {"/home/u$ ls", false},
      {"user@host:~/dir> ", false},
      {"x]$", true},
  };
  // A bare sign, a sign followed by more text, or a sign after only a word such as "bash-5.2$" or
  // "a@b$" is rejected. A sign after user@host:path, a closing bracket, a tilde or a path is
  // accepted.
  for (const auto& c : cases) EXPECT_EQ(isShellPrompt(c.line), c.prompt) << c.line;
}

TEST(DetectShellPrompt, AnyLine) {
  EXPECT_TRUE(detectShellPrompt("output\nuser@host:~$ \n"));
  // A bare "$" is not taken as a prompt even on a line of its own.
  EXPECT_FALSE(detectShellPrompt("output\n$\n\n"));
}

TEST(StripShellPrompt, Cases) {
  struct Case {
    std::string name, in, out;
  } cases[] = {
      {"prompt and blank lines above it", "a\r\nb\r\n\r\n\x1b[32muser@host\x1b[0m:~$ \r\n\r\n",
       "a\nb"},
      {"no prompt: only trailing blanks go", "a\rb\r\n  \n", "a\nb"},
      {"output ending in a prompt-like line loses it", "x\n/tmp/data$", "x"},
      {"only a prompt", "user@host:~$ ", ""},
      {"only blanks", " \n\r\n", ""},
      {"empty", "", ""},
      {"lines above a non-prompt stay untouched", "\n\nvalue", "\n\nvalue"},
  };
  auto lines = std::make_shared<Lines>();
  logger::Logger log(lines, logger::DEBUG, "ui");
  // One logger serves every case, so each expected message may come from any of them.
  for (const auto& c : cases) EXPECT_EQ(stripShellPrompt(c.in, log), c.out) << c.name;
  EXPECT_TRUE(lines->has("Stripping shell prompt from output: \"user@host:~$\""));
  EXPECT_TRUE(lines->has("stripShellPromptFromOutput: not a shell prompt"));
  EXPECT_TRUE(lines->has("stripShellPromptFromOutput: 3 lines in output"));
}

TEST(SplitAtFinalPrompt, ReturnsTheLinesAboveThePrompt) {
  auto r = splitAtFinalPrompt("a\r\n\r\nb\r\n[me@box ~]$ \r\n\r\n");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->output, "a\n\nb");
  EXPECT_EQ(r->prompt, "[me@box ~]$");

  r = splitAtFinalPrompt("user@host:~$ ");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->output, "");

  // With no prompt found the result is empty, even for input made only of blanks.
  EXPECT_FALSE(splitAtFinalPrompt("still running\n").has_value());
  EXPECT_FALSE(splitAtFinalPrompt("\n \n").has_value());
}

}  // namespace
}  // namespace tovi::ui
