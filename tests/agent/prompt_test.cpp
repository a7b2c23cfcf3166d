/*
 * Tests the system-prompt Builder and its helpers. Covered are the order and fixed text of the
 * sections with no config or registry, and the environment and rule sections a config adds. Also
 * covered are the environment being gathered once and stored in the config, failure on unreadable
 * project rules, the name-sorted tool list in the ReAct section, and the distribution-specific
 * platform text. fakeHost gives fixed environment values, so the expected text can be built from
 * it.
 */
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/prompt/builder.h"

namespace tovi::prompt {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

config::EnvironmentInfo fakeHost() {
  config::EnvironmentInfo info;
  info.OS = "linux";
  info.OSVersion = "HalvoraOS 3";
  info.Architecture = "amd64";
  info.Shell = "bash";
  info.User = "ops";
  info.Hostname = "db-7";
  info.KernelVersion = "6.1.0-test";
  return info;
}

// Only the name and description matter to the prompt; the function returns an empty string.
tools::Tool tool(std::string name, std::string description) {
  return tools::Tool{
      std::move(name),
      std::move(description),
      tools::Params::object(),
      [](const Context&, const tools::Params&) -> Result<std::string> { return std::string(); },
      {}};
}

// Positions of the headings in the text; npos where absent.
std::vector<size_t> positions(const std::string& text, const std::vector<std::string>& heads) {
  std::vector<size_t> out;
  // Where a heading is absent, find returns npos for it.
  for (const auto& h : heads) out.push_back(text.find(h));
  return out;
}

TEST(PromptTest, WithoutConfigurationOrRegistry) {
  // No config and no tool registry.
  auto r = Builder(nullptr, nullptr).Build();
  ASSERT_TRUE(r.ok());
  const std::string& p = *r;
  EXPECT_EQ(p.rfind("# Smart Operations Assistant\n\nYou are an intelligent **operations and "
                    "system administration assistant** running in a terminal environment. ",
                    0),
            0u);
  auto pos =
      positions(p, {"## Key Principles\n", "## Platform Context\n", "## Tool Usage Guidelines\n",
                    "## Command Execution Safety Rules\n", "## ReAct Framework\n"});
  // Each heading must be present and start after the one before it.
  for (size_t i = 0; i < pos.size(); ++i) {
    ASSERT_NE(pos[i], std::string::npos) << i;
    if (i > 0) {
      EXPECT_LT(pos[i - 1], pos[i]) << i;
    }
  }
  EXPECT_THAT(p, HasSubstr("**HalvoraOS**"));
  EXPECT_THAT(p, Not(HasSubstr("ValdrinOS")));
  EXPECT_THAT(p, Not(HasSubstr("## Environment")));
  EXPECT_THAT(p, Not(HasSubstr("## User Rules")));
  EXPECT_THAT(p, Not(HasSubstr("## Project Rules")));
  EXPECT_THAT(p, Not(HasSubstr("### Available Tools")));
  // The safety rules' blank line, then the extra line feed, then the ReAct section.
  EXPECT_THAT(p, HasSubstr("- Always explain what a command does before using it\n\n\n"
                           "## ReAct Framework\n\n"));
  // The ReAct section ends the prompt and matches BuildReActPrompt with no registry exactly.
  EXPECT_EQ(p.substr(p.find("## ReAct Framework")), BuildReActPrompt(nullptr));
  EXPECT_THAT(p, HasSubstr("4. **Clear Communication**: Explain what you're doing and why\n\n"));
  EXPECT_THAT(p, HasSubstr("- All commands have a 30-second timeout (max 5 minutes)\n"));
}

TEST(PromptTest, ConfigurationAddsEnvironmentAndRulesInOrderAndGathersOnce) {
  namespace fs = std::filesystem;
  // The process id in the name keeps concurrent test runs from sharing one rules file.
  fs::path rules = fs::temp_directory_path() / ("tovi-rules-" + std::to_string(::getpid()));
  std::ofstream(rules) << "Never restart nginx.";
  config::AgentConfig cfg;
  cfg.UserRules = "Answer in English.";
  cfg.ProjectRulesPath = rules.string();
  int gathered = 0;
  // The third argument gathers environment info, and gathered counts how often it runs.
  Builder b(&cfg, nullptr, [&] {
    ++gathered;
    return fakeHost();
  });
  auto first = b.Build();
  auto second = b.Build();
  fs::remove(rules);
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_TRUE(second.ok());
  // Two Builds gather only once. The gathered info is kept in cfg.environmentInfo, as checked
  // below.
  EXPECT_EQ(gathered, 1);
  EXPECT_EQ(*first, *second);
  const std::string env = fakeHost().FormatEnvironmentPrompt();
  // Environment comes after the platform section and before the tool guidelines; user rules, then
  // project rules, come right before ReAct.
  auto pos = positions(
      *first, {"## Platform Context\n", env, "## Tool Usage Guidelines\n",
               "## Command Execution Safety Rules\n", "## User Rules\nAnswer in English.\n\n",
               "## Project Rules\nNever restart nginx.\n\n\n## ReAct Framework"});
  for (size_t i = 0; i < pos.size(); ++i) {
    ASSERT_NE(pos[i], std::string::npos) << i;
    if (i > 0) {
      EXPECT_LT(pos[i - 1], pos[i]) << i;
    }
  }
  ASSERT_TRUE(cfg.environmentInfo);
  EXPECT_EQ(cfg.environmentInfo->Hostname, "db-7");
}

TEST(PromptTest, EmptyRulesLeaveTheirSectionsOut) {
  config::AgentConfig cfg;
  cfg.environmentInfo = std::make_shared<const config::EnvironmentInfo>(fakeHost());
  // The environment is already in cfg, so the gatherer must not run, and it records a failure if
  // it does.
  auto r = Builder(&cfg, nullptr, [] {
             ADD_FAILURE() << "environment already cached";
             return config::EnvironmentInfo{};
           }).Build();
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(*r, Not(HasSubstr("## User Rules")));
  EXPECT_THAT(*r, Not(HasSubstr("## Project Rules")));
  EXPECT_THAT(*r, HasSubstr(fakeHost().FormatEnvironmentPrompt()));
}

TEST(PromptTest, UnreadableProjectRulesFailTheBuild) {
  config::AgentConfig cfg;
  cfg.environmentInfo = std::make_shared<const config::EnvironmentInfo>(fakeHost());
  // A directory cannot be read as a rules file, so Build fails with that prefix.
  cfg.ProjectRulesPath = std::filesystem::temp_directory_path().string();  // a directory
  auto r = Builder(&cfg, nullptr).Build();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("failed to load project rules: ", 0), 0u)
      << r.error().message();
}

TEST(PromptTest, ThreeToolsListedSortedByName) {
  tools::Registry reg;
  // Registered out of order so the test can show the listing is sorted by name.
  reg.Register(tool("write_file", "Write a file"));
  reg.Register(tool("execute_command", "Run a command"));
  reg.Register(tool("read_file", "Read a file"));
  std::string p = BuildReActPrompt(&reg);
  EXPECT_THAT(p, HasSubstr("### Available Tools\n\n"
                           "- **execute_command**: Run a command\n"
                           "- **read_file**: Read a file\n"
                           "- **write_file**: Write a file\n\n"
                           "When you have gathered enough information"));
  size_t count = 0;
  // Counts every "- **" bullet, so the ReAct text holds exactly the three tool lines and no other
  // bold bullets.
  for (size_t at = p.find("- **"); at != std::string::npos; at = p.find("- **", at + 1)) ++count;
  EXPECT_EQ(count, 3u);
  EXPECT_TRUE(
      p.ends_with("Be concise but thorough. Show relevant data and explain your findings.\n"));
}

TEST(PromptTest, PlatformSectionByDistribution) {
  // The release-file hint follows the distribution id, and an unknown id gets the default server
  // text.
  EXPECT_THAT(platformSection("valdrinos"), HasSubstr("`cat /etc/valdrinos-release`"));
  EXPECT_THAT(platformSection("other"), HasSubstr("**ValdrinOS Server**"));
  EXPECT_THAT(platformSection("halvoraos"), HasSubstr("`cat /etc/halvoraos-release`"));
}

}  // namespace
}  // namespace tovi::prompt
