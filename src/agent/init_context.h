// Internal: the working record of one assembly, shared by the files that assemble the
// agent (the MCP servers and the sub-agents add their steps beside agent.cpp).
#pragma once

#include <string>
#include <vector>

#include "agent/agent.h"
#include "config/config.h"

namespace tovi::agent {

struct initContext {
  config::AgentConfig config;
  std::string configPath;
  std::string subAgentPath;  // /etc/tovi_agent/subagents.json
  std::vector<InitWarning> warnings;

  // Appends a warning and logs "[component/name] message" at error level, or at warn
  // level when isError is false.
  void addWarning(std::string component, std::string name, std::string message, bool isError);
};

}  // namespace tovi::agent
