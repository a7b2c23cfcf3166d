/*
 * Tests the command-line front. helpText gives the help page, handleSpecialWord answers first-word
 * commands before any option parsing, parseOptions reads -config and -log, and optionSummary
 * prints flag usage. Each answer is an exit value with a status and stdout and stderr text, so the
 * tests compare whole strings. As the cases show, options take one or two dashes and a value after
 * a space or an equals sign, and parsing stops at the first word that is not an option or at "--".
 */
#include "cli.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace tovi::cli {
namespace {

TEST(Cli, HelpTextIsTwentySevenLinesWithTheFilledPlaceholders) {
  std::string help = helpText();
  auto lines = text::splitLines(help);
  // splitLines gives an empty element after the final newline, which accounts for the extra entry.
  ASSERT_EQ(lines.size(), 28u) << "27 lines, each ending in a newline";
  EXPECT_EQ(lines[0], "TOVI Agent - 2.0.0");
  EXPECT_EQ(lines[3], "  tovi [options]");
  EXPECT_EQ(lines[10],
            "  -config string  Path to agent config file (default: /etc/tovi_agent/config.json)");
  EXPECT_EQ(lines[25], "  Use 'tovi' directly and '#' prefix for AI assistance.");
  EXPECT_EQ(lines[26], "");
  // The page ends in a blank line, so it finishes with ".\n\n".
  EXPECT_EQ(help.substr(help.size() - 3), ".\n\n");
}

TEST(Cli, SpecialFirstWords) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"help"}, 0, helpText(), ""},
      {{"-h", "x"}, 0, helpText(), ""},
      {{"--version"}, 0, "tovi-agent version 2.0.0\n", ""},
      {{"version"}, 0, "tovi-agent version 2.0.0\n", ""},
      {{"chat", "anything"},
       1,
       "",
       "tovi: 'chat' is deprecated. Run 'tovi' to enter the AI shell.\n"},
      {{"code"}, 1, "", "tovi: 'code' is deprecated. Run 'tovi' to enter the AI shell.\n"},
      {{"_fix"}, 127, "", "tovi: '_fix' is deprecated. Run 'tovi' to enter the AI shell.\n"},
      {{"not_found"},
       127,
       "",
       "tovi: 'not_found' is deprecated. Run 'tovi' to enter the AI shell.\n"},
      {{"not_found", "foo"},
       127,
       "",
       "tovi: command not found: foo\ntovi: 'not_found' is deprecated. Run 'tovi' to enter the AI "
       "shell.\n"},
  };
  // Every listed case must produce an exit. With "not_found foo", the command-not-found line comes
  // before the deprecation line.
  for (const auto& c : cases) {
    auto exit = handleSpecialWord(c.args);
    ASSERT_TRUE(exit.has_value()) << c.args[0];
    EXPECT_EQ(exit->status, c.status) << c.args[0];
    EXPECT_EQ(exit->out, c.out) << c.args[0];
    EXPECT_EQ(exit->err, c.err) << c.args[0];
  }
  // Only an exact, case-sensitive first word counts: "Help" and a "help" in second place are not
  // special.
  for (std::vector<std::string> other :
       {std::vector<std::string>{}, {"Help"}, {"-config"}, {"x", "help"}}) {
    EXPECT_FALSE(handleSpecialWord(other).has_value());
  }
}

TEST(Cli, OptionParsing) {
  struct Case {
    std::vector<std::string> args;
    std::string config, log;
  } cases[] = {
      {{}, "/etc/tovi_agent/config.json", ""},
      {{"-config", "/a.json"}, "/a.json", ""},
      {{"--config=/b.json", "-log", "/tmp/x.log"}, "/b.json", "/tmp/x.log"},
      {{"-config="}, "", ""},
      {{"-config", ""}, "", ""},
      {{"Help", "-log", "/ignored"}, "/etc/tovi_agent/config.json", ""},
      {{"-log=/l", "stray", "-unknown"}, "/etc/tovi_agent/config.json", "/l"},
      {{"--", "-unknown"}, "/etc/tovi_agent/config.json", ""},
  };
  for (const auto& c : cases) {
    auto r = parseOptions("tovi", c.args);
    ASSERT_FALSE(r.exit.has_value()) << r.exit->err;
    EXPECT_EQ(r.options.configPath, c.config);
    EXPECT_EQ(r.options.logPath, c.log);
  }
}

TEST(Cli, BadOptionsAndHelpAmongOptions) {
  std::string summary = optionSummary("tovi");
  EXPECT_EQ(summary,
            "Usage of tovi:\n"
            "  -config string\n"
            "    \tPath to agent config file (optional) (default \"/etc/tovi_agent/config.json\")\n"
            "  -log string\n"
            "    \tPath to debug log file\n");
  // An unknown option and an option missing its value both exit with status 2, putting their
  // message and then the summary on stderr.
  auto bad = parseOptions("tovi", {"-bogus"});
  ASSERT_TRUE(bad.exit.has_value());
  EXPECT_EQ(bad.exit->status, 2);
  EXPECT_EQ(bad.exit->err, "flag provided but not defined: -bogus\n" + summary);
  auto missing = parseOptions("tovi", {"-log"});
  ASSERT_TRUE(missing.exit.has_value());
  EXPECT_EQ(missing.exit->status, 2);
  EXPECT_EQ(missing.exit->err, "flag needs an argument: -log\n" + summary);
  // Help found among other options exits 0 with the summary on stderr, not stdout.
  for (const char* h : {"-h", "-help", "--help"}) {
    auto help = parseOptions("tovi", {"-log=/x", h});
    ASSERT_TRUE(help.exit.has_value()) << h;
    EXPECT_EQ(help.exit->status, 0);
    EXPECT_EQ(help.exit->err, summary);
  }
  for (const char* v : {"-v", "-version", "--version"}) {
    auto version = parseOptions("tovi", {"-config", "/x", v});
    ASSERT_TRUE(version.exit.has_value()) << v;
    EXPECT_EQ(version.exit->status, 0);
    EXPECT_EQ(version.exit->out, "tovi-agent version 2.0.0\n");
  }
}

}  // namespace
}  // namespace tovi::cli
