// Sub-agent descriptions: specialised agents the main agent calls like tools, read
// from /etc/tovi_agent/subagents.json or, without that file, one built-in explorer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "config/config.h"

namespace tovi::config {

struct SubAgentConfig {
  std::string Name;  // must pass ValidateName; becomes the sub-agent's tool name
  std::string DisplayName;
  std::string Description;  // tells the main agent when to use it
  std::string SystemPrompt;
  std::vector<std::string> BuiltinTools;    // registered tools it may use
  std::vector<MCPServerConfig> MCPServers;  // servers only this sub-agent uses
  int MaxSteps = 0;                         // 0 or less: the assembly's default
  std::string Model;                        // empty: the main agent's model
  // MCP server entries that were skipped, one text each; never written to the file.
  std::vector<std::string> Warnings;

  // Replaces this record with the object in data; on failure *this is left unchanged.
  Error UnmarshalJSON(std::string_view data);
  std::string MarshalJSON() const;

  bool operator==(const SubAgentConfig&) const = default;
};

// The list to use plus a failure to report: on failure, the built-in list.
struct SubAgentList {
  std::vector<SubAgentConfig> agents;
  Error err;
};

// "/etc/tovi_agent/subagents.json".
std::string GetDefaultSubAgentsConfigPath();

// The single built-in sub-agent, "code_explorer_agent".
std::vector<SubAgentConfig> getDefaultSubAgents();

// The sub-agents of the file at path (empty: the default path); the built-in list when
// the file does not exist. A file's list is used as it is, even when empty.
Result<std::vector<SubAgentConfig>> LoadBuiltinSubAgents(const std::string& path);

}  // namespace tovi::config
