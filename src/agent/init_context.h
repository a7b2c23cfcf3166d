// Internal: the working record of one assembly, shared by the files that assemble the
// agent (the MCP servers and the sub-agents add their steps beside agent.cpp).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "agent/subagent/subagent.h"
#include "base/context.h"
#include "config/config.h"
#include "llm/tool_executor.h"
#include "mcp/manager.h"
#include "tools/registry.h"

namespace tovi::agent {

// The model layer's view of the registry, keeping the registry alive as long as the
// LLM executor that lists it.
class OwningRegistryAdapter : public llm::ToolRegistry {
 public:
  explicit OwningRegistryAdapter(std::shared_ptr<const tools::Registry> registry)
      : registry_(std::move(registry)), adapter_(*registry_) {}
  std::vector<llm::ToolInfo> List() const override { return adapter_.List(); }

 private:
  std::shared_ptr<const tools::Registry> registry_;
  tools::RegistryAdapter adapter_;
};

struct initContext {
  config::AgentConfig config;
  std::string configPath;
  std::string subAgentPath;  // /etc/tovi_agent/subagents.json
  std::vector<InitWarning> warnings;
  Clock::duration mcpStartTimeout{};  // zero: the MCP manager's own
  // Servers started for sub-agents that were kept; stopped with the agent.
  std::vector<std::shared_ptr<mcp::MCPManager>> subAgentMCP;

  // Appends a warning and logs "[component/name] message" at error level, or at warn
  // level when isError is false.
  void addWarning(std::string component, std::string name, std::string message, bool isError);
};

// Starts the configured MCP servers and registers their tools in registry.
std::shared_ptr<mcp::MCPManager> initMCPManager(const Context& ctx, initContext& ic,
                                                tools::Registry& registry);
// Builds the sub-agents of the sub-agent file and registers each as a tool of registry.
std::shared_ptr<subagent::Manager> initSubAgents(const Context& ctx, initContext& ic,
                                                 tools::Registry& registry);

subagent::Definition configToSubAgentDefinition(
    const tools::Registry& privateRegistry, const std::string& name, const std::string& displayName,
    const std::string& description, const std::string& systemPrompt,
    const std::vector<std::string>& builtinTools,
    const std::vector<config::MCPServerConfig>& servers, int maxSteps, const std::string& model);

}  // namespace tovi::agent
