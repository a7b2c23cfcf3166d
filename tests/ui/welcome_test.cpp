/*
 * Checks the text built for the start-up screen. GenerateWelcomeMessage turns WelcomeFacts into
 * counts, server lists, warnings and a quick-start guide, and mcpServerEventText gives one line
 * per MCP server event. formatLLMProvider summarises the active provider, and
 * GenerateConfigErrorWelcome shows a start-up error. Each output goes through plain so the checks
 * see text without ANSI styling.
 */
#include "ui/welcome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "config/errors.h"
#include "ui/agent_flow.h"

namespace tovi::ui {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string plain(const std::string& s) {
  return text::stripANSI(s);
}

const std::vector<std::string> kBuiltins = {"read_file",  "write_file",      "execute_command",
                                            "find_files", "read_many_files", "search_text",
                                            "smart_edit"};

// Names that are also sub-agents do not count as tools, while the mcp__ tool counts once in the
// main list and again in the sub-agent's list. So the second case gives 7 built-ins + 2 MCP = 9,
// and a sub-agent holding only read_file adds nothing.
TEST(WelcomeTest, CountsKeepSubAgentsApartAndCountMCPToolsOfSubAgents) {
  struct Case {
    const char* name;
    std::vector<std::string> extraTools;
    std::vector<std::string> subAgents;
    std::vector<std::string> subAgentTools;
    const char* counts;
  };
  const Case cases[] = {
      {"seven built-ins, one sub-agent",
       {"log_analyst"},
       {"log_analyst"},
       {"read_file"},
       "Sub-Agents: 1 | Tools: 7 (Built-in 7 + MCP 0)"},
      {"an MCP tool a sub-agent also holds counts twice",
       {"mcp__fs__read", "log_analyst"},
       {"log_analyst"},
       {"mcp__fs__read"},
       "Sub-Agents: 1 | Tools: 9 (Built-in 7 + MCP 2)"},
  };
  for (const auto& c : cases) {
    WelcomeFacts f;
    f.provider = "Provider: openai | Model: m-1 | Temp: 0.7";
    f.toolNames = kBuiltins;
    f.toolNames.insert(f.toolNames.end(), c.extraTools.begin(), c.extraTools.end());
    f.subAgentNames = c.subAgents;
    f.subAgentToolNames = c.subAgentTools;
    std::string out = plain(GenerateWelcomeMessage(f));
    EXPECT_THAT(out, HasSubstr(c.counts)) << c.name;
    // With no servers given, the server line is left out.
    EXPECT_THAT(out, Not(HasSubstr("MCP Servers:"))) << c.name;
    EXPECT_THAT(out, HasSubstr(">> Quick Start")) << c.name;
    EXPECT_THAT(out, HasSubstr("/history     Browse session history")) << c.name;
  }
}

TEST(WelcomeTest, ServersAndWarningsAreListed) {
  WelcomeFacts f;
  f.provider = "Provider: x";
  f.mcpServers = {"fs", "git"};
  f.mcpToolsAvailable = 4;
  // Each warning gives a category, a name, a message and a flag; true is shown with ✗ and false
  // with !.
  f.warnings = {{"MCP", "git", "failed to start", true}, {"SubAgent", "ops", "slow", false}};
  std::string out = plain(GenerateWelcomeMessage(f));
  EXPECT_THAT(out, HasSubstr("MCP Servers: fs, git\n"));
  EXPECT_THAT(out, HasSubstr("-> 4 tools available\n"));
  EXPECT_THAT(out, HasSubstr(">> Warnings\n"));
  EXPECT_THAT(out, HasSubstr("\u2717 [MCP] git: failed to start\n"));
  EXPECT_THAT(out, HasSubstr("! [SubAgent] ops: slow\n"));
  EXPECT_THAT(out, Not(HasSubstr("starting in the background")));
  // A nonzero mcpStarting adds the line about servers starting in the background.
  f.mcpStarting = 2;
  EXPECT_THAT(plain(GenerateWelcomeMessage(f)),
              HasSubstr("-> 2 starting in the background; each reports below\n"));
}

// One line per event, naming the sub-agent whose server it is.
TEST(WelcomeTest, MCPServerEventLines) {
  using Kind = agent::MCPServerEvent::Kind;
  // Each event holds a kind, the owning sub-agent, the server, a tool count and a message. An
  // empty sub-agent drops "of sub-agent", and a count of 1 reads "tool".
  const std::pair<agent::MCPServerEvent, std::string> cases[] = {
      {{Kind::Ready, "", "fs", 14, ""}, "\u2713 MCP server fs ready: 14 tools"},
      {{Kind::Ready, "ops", "git", 1, ""}, "\u2713 MCP server git of sub-agent ops ready: 1 tool"},
      {{Kind::Failed, "", "db", 0, "connection refused (check /c.json)"},
       "\u2717 MCP server db failed: connection refused (check /c.json)"},
      {{Kind::Reconnected, "", "fs", 0, ""}, "MCP server fs reconnected"},
      {{Kind::Warning, "", "", 0, "3 MCP tools not offered"}, "! MCP: 3 MCP tools not offered"},
  };
  for (const auto& [event, want] : cases) EXPECT_EQ(mcpServerEventText(event), want);
}

// A provider with no model set shows "default". An active provider with no entry in Providers is
// reported as not configured.
TEST(WelcomeTest, ProviderLine) {
  config::AgentConfig cfg;
  cfg.ActiveProvider = "openai";
  config::LLMConfig llm;
  llm.APIKey = "sk-x";
  llm.Temperature = 0.7;
  cfg.Providers["openai"] = llm;
  EXPECT_EQ(formatLLMProvider(cfg), "Provider: openai | Model: default | Temp: 0.7");
  cfg.ActiveProvider = "deepseek";
  EXPECT_EQ(formatLLMProvider(cfg), "Provider: deepseek (not configured)");
}

// For a missing API key wrapped in another error, the screen shows the key's own detail and
// solution, not the wrapping text, and leaves out the quick start.
TEST(WelcomeTest, ConfigurationErrorShowsDetailsAndSolutionNotTheWrappedText) {
  Error err = wrap("failed to create LLM client", config::NewAPIKeyMissingError("openai"));
  std::string out = plain(GenerateConfigErrorWelcome(err));
  EXPECT_THAT(out, HasSubstr(">> Configuration Error\n"));
  EXPECT_THAT(out, Not(HasSubstr("failed to create LLM client")));
  EXPECT_THAT(out, HasSubstr("\u2717 openai API Key not configured\n"));
  EXPECT_THAT(out, HasSubstr(">> Solution\n"));
  EXPECT_THAT(out, HasSubstr("Please configure API Key for openai:\n"));
  EXPECT_THAT(out, Not(HasSubstr(">> Quick Start")));
  EXPECT_THAT(out, HasSubstr("Restart after configuration"));
}

// Any other error is shown as its full wrapped text, outer then inner, followed by the quick start
// with a sample api_key setting.
TEST(WelcomeTest, OtherErrorsShowTheirTextAndTheQuickStart) {
  Error err = wrap("failed to build system prompt", Error("no such template"));
  std::string out = plain(GenerateConfigErrorWelcome(err));
  EXPECT_THAT(out, HasSubstr("\u2717 failed to build system prompt: no such template\n"));
  EXPECT_THAT(out, HasSubstr(">> Quick Start\n"));
  EXPECT_THAT(out, HasSubstr(R"("api_key":"your-key")"));
}

}  // namespace
}  // namespace tovi::ui
