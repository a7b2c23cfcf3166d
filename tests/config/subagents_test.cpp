#include "config/subagents.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tovi::config {
namespace {

using tovi::testing::TempDir;

void expectBuiltinExplorer(const std::vector<SubAgentConfig>& agents) {
  ASSERT_EQ(agents.size(), 1u);
  const SubAgentConfig& a = agents[0];
  EXPECT_EQ(a.Name, "code_explorer_agent");
  EXPECT_EQ(a.DisplayName, "Code Explorer Agent");
  EXPECT_EQ(a.Description,
            "Explores and analyzes codebases to understand structure, find implementations, and "
            "trace dependencies. Use this agent for code navigation and understanding tasks.");
  EXPECT_EQ(a.SystemPrompt,
            "You are a code exploration specialist agent. Your role is to:\n"
            "1. Navigate and understand code structure\n"
            "2. Find specific implementations, functions, or classes\n"
            "3. Trace dependencies and call hierarchies\n"
            "4. Analyze code patterns and architecture\n"
            "\n"
            "Guidelines:\n"
            "- Start with directory structure to understand project layout\n"
            "- Use search tools to find specific code patterns\n"
            "- Read relevant files to understand implementation details\n"
            "- Provide clear explanations of code structure and relationships\n"
            "- Identify key files and entry points");
  EXPECT_EQ(a.BuiltinTools, (std::vector<std::string>{"read_file", "list_directory", "search_files",
                                                      "ripgrep", "glob", "read_many_files"}));
  EXPECT_EQ(a.MaxSteps, 10);
  EXPECT_TRUE(a.Model.empty());
  EXPECT_TRUE(a.MCPServers.empty());
}

TEST(LoadBuiltinSubAgents, MissingFileGivesTheBuiltinExplorer) {
  TempDir dir;
  auto agents = LoadBuiltinSubAgents(dir.path("subagents.json"));
  ASSERT_TRUE(agents.ok()) << agents.error().message();
  expectBuiltinExplorer(*agents);

  AgentConfig cfg;
  SubAgentList all = cfg.GetAllSubAgents(dir.path("subagents.json"));
  EXPECT_FALSE(all.err);
  expectBuiltinExplorer(all.agents);
  EXPECT_EQ(GetDefaultSubAgentsConfigPath(), "/etc/tovi_agent/subagents.json");
}

TEST(LoadBuiltinSubAgents, EmptyArrayMeansNoSubAgents) {
  TempDir dir;
  auto agents = LoadBuiltinSubAgents(dir.write("subagents.json", " [ ] "));
  ASSERT_TRUE(agents.ok());
  EXPECT_TRUE(agents->empty());
}

TEST(LoadBuiltinSubAgents, ReadsEveryFieldAndDropsDisabledServers) {
  TempDir dir;
  const std::string path = dir.write("subagents.json", R"([
    {"name": "log_reader", "display_name": "Log Reader", "description": "reads logs",
     "system_prompt": "You read logs.", "builtin_tools": ["read_file", "search_text"],
     "max_steps": 4, "model": "small", "unknown": {"a": 1},
     "mcpServers": {
       "journal": {"command": "journal-mcp", "args": ["--since", "1h"], "name": "other"},
       "off": {"url": "http://h/sse", "disabled": true}
     }},
    {"name": "plain"}
  ])");
  auto agents = LoadBuiltinSubAgents(path);
  ASSERT_TRUE(agents.ok()) << agents.error().message();
  ASSERT_EQ(agents->size(), 2u);
  const SubAgentConfig& a = (*agents)[0];
  EXPECT_EQ(a.Name, "log_reader");
  EXPECT_EQ(a.DisplayName, "Log Reader");
  EXPECT_EQ(a.Description, "reads logs");
  EXPECT_EQ(a.SystemPrompt, "You read logs.");
  EXPECT_EQ(a.BuiltinTools, (std::vector<std::string>{"read_file", "search_text"}));
  EXPECT_EQ(a.MaxSteps, 4);
  EXPECT_EQ(a.Model, "small");
  ASSERT_EQ(a.MCPServers.size(), 1u);
  EXPECT_EQ(a.MCPServers[0].Name, "journal");
  EXPECT_EQ(a.MCPServers[0].Command, "journal-mcp");
  EXPECT_EQ(a.MCPServers[0].Args, (std::vector<std::string>{"--since", "1h"}));
  EXPECT_EQ((*agents)[1].Name, "plain");
  EXPECT_EQ((*agents)[1].MaxSteps, 0);
}

TEST(LoadBuiltinSubAgents, BadServerEntriesAreSkippedWithAWarningEach) {
  const std::string badName = "contains invalid characters (must match ^[a-zA-Z0-9_-]+$)";
  TempDir dir;
  auto agents = LoadBuiltinSubAgents(dir.write("subagents.json", R"([{"name":"helper",
      "mcpServers":{"bad name":{"command":"x"},"fs":{"env":["A=1"]},"ok":{"command":"y"}}}])"));
  ASSERT_TRUE(agents.ok()) << agents.error().message();
  ASSERT_EQ(agents->size(), 1u);
  const SubAgentConfig& a = (*agents)[0];
  ASSERT_EQ(a.MCPServers.size(), 1u);
  EXPECT_EQ(a.MCPServers[0].Name, "ok");
  EXPECT_EQ(a.Warnings,
            (std::vector<std::string>{
                R"(invalid MCP server name "bad name" in SubAgent "helper": name "bad name" )" +
                    badName + "; entry skipped",
                R"(failed to parse MCP server fs in SubAgent "helper": invalid value for "env": expected object of strings, got array; entry skipped)"}));
}

// Every broken file is reported, and GetAllSubAgents still offers the built-in explorer.
TEST(LoadBuiltinSubAgents, BrokenFilesFailWholeAndFallBackToBuiltin) {
  const std::string badName = "contains invalid characters (must match ^[a-zA-Z0-9_-]+$)";
  struct Case {
    std::string text;
    std::string cause;  // empty: only the prefix is checked (the JSON parser's own text)
  };
  const Case cases[] = {
      {"[{\"name\":", ""},
      {"not json", ""},
      {R"({"name":"a"})", "expected array of sub-agents, got object"},
      {R"([{"name":"my agent"}])",
       R"(invalid SubAgent name "my agent": name "my agent" )" + badName},
      {R"([{"display_name":"no name"}])", R"(invalid SubAgent name "": name cannot be empty)"},
      {R"([{"name":"a"},{"name":"b","max_steps":"5"}])",
       R"(invalid value for "[1].max_steps": expected integer within range, got string)"},
      {R"([{"name":"a","builtin_tools":{"read_file":true}}])",
       R"(invalid value for "[0].builtin_tools": expected array of strings, got object)"},
      {R"([{"name":"a","mcpServers":["fs"]}])",
       R"(invalid value for "[0].mcpServers": expected object, got array)"},
      {R"(["a"])", R"(invalid value for "[0]": expected object, got string)"},
  };
  TempDir dir;
  AgentConfig cfg;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = dir.write("subagents.json", c.text);
    auto agents = LoadBuiltinSubAgents(path);
    ASSERT_FALSE(agents.ok());
    const std::string msg = agents.error().message();
    EXPECT_EQ(msg.rfind("failed to parse subagents config file: ", 0), 0u) << msg;
    if (!c.cause.empty()) {
      EXPECT_EQ(msg, "failed to parse subagents config file: " + c.cause);
    }

    SubAgentList all = cfg.GetAllSubAgents(path);
    EXPECT_EQ(all.err.message(), msg);
    expectBuiltinExplorer(all.agents);
  }
}

TEST(LoadBuiltinSubAgents, UnreadableFileIsAReadError) {
  TempDir dir;
  std::filesystem::create_directory(dir.path("subagents.json"));
  auto agents = LoadBuiltinSubAgents(dir.path("subagents.json"));
  ASSERT_FALSE(agents.ok());
  EXPECT_EQ(agents.error().message(), "failed to read subagents config file: read " +
                                          dir.path("subagents.json") + ": is a directory");
}

TEST(SubAgentMarshalJSON, OmitsEmptyOptionalFieldsAndReadsBack) {
  SubAgentConfig bare;
  bare.Name = "bare";
  EXPECT_EQ(bare.MarshalJSON(),
            R"({"name":"bare","display_name":"","description":"","system_prompt":""})");

  SubAgentConfig full = getDefaultSubAgents()[0];
  full.Model = "m";
  MCPServerConfig server;
  server.Name = "web";
  server.URL = "http://h/mcp";
  server.Type = "http";
  full.MCPServers.push_back(server);
  const std::string text = full.MarshalJSON();
  const std::string tail =
      R"(,"mcpServers":{"web":{"name":"web","type":"http","url":"http://h/mcp"}},)"
      R"("max_steps":10,"model":"m"})";
  ASSERT_GT(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(text.find(R"({"name":"code_explorer_agent","display_name":"Code Explorer Agent",)"),
            0u);

  SubAgentConfig back;
  ASSERT_FALSE(back.UnmarshalJSON(text));
  EXPECT_EQ(back, full);
}

}  // namespace
}  // namespace tovi::config
