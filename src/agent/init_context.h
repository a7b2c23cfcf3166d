// Internal: the working record of one assembly, shared by the files that assemble the
// agent (the MCP servers and the sub-agents add their steps beside agent.cpp).
#pragma once

#include <memory>
#include <mutex>
#include <set>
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

// The MCP servers starting in the background and what became of them. Start threads
// report here; the agent takes the servers that became ready when a request starts, so a
// request sees every tool of a server or none; the interface hears every event, those
// before it listened included.
class MCPStartup : public std::enable_shared_from_this<MCPStartup> {
 public:
  // One set of servers and the registry their tools join; returns its number. check is
  // the file to name in a failure ("check PATH").
  size_t addTarget(std::string owner, std::weak_ptr<mcp::MCPManager> manager,
                   std::weak_ptr<tools::Registry> registry, size_t limit, std::string check);
  // Starts the servers of target in the background.
  void start(size_t target, const std::shared_ptr<mcp::MCPManager>& manager,
             const std::vector<mcp::ServerConfig>& servers);

  void setListener(MCPEventCallback listener);
  // The agent's own servers (owner ""), in the order of the configuration.
  std::vector<std::string> serverNames() const;
  size_t starting() const;

  struct Ready {
    std::shared_ptr<mcp::MCPManager> manager;
    std::shared_ptr<tools::Registry> registry;
    std::string owner;
    size_t limit = 0;
    std::string check;
    std::set<std::string> servers;
  };
  // The servers that became ready since the last call, one entry per target.
  std::vector<Ready> takeReady();
  // Events raised while adopting (tools refused or left out).
  void warn(const std::string& owner, const std::string& text);

 private:
  struct Target {
    std::string owner;
    std::weak_ptr<mcp::MCPManager> manager;
    std::weak_ptr<tools::Registry> registry;
    size_t limit = 0;
    std::string check;
    std::set<std::string> ready;  // not yet taken
  };
  void started(size_t target, const std::string& server, const Error& err, size_t tools);
  void reconnected(size_t target, const std::string& server);
  void emit(MCPServerEvent event);  // under mu_

  mutable std::mutex mu_;
  std::vector<Target> targets_;
  std::vector<std::string> mainServers_;
  size_t starting_ = 0;
  std::vector<MCPServerEvent> events_;
  MCPEventCallback listener_;
};

struct initContext {
  config::AgentConfig config;
  std::string configPath;
  std::string subAgentPath;  // /etc/tovi_agent/subagents.json
  std::vector<InitWarning> warnings;
  Clock::duration mcpStartTimeout{};  // zero: the MCP manager's own
  // Servers started for sub-agents that were kept; stopped with the agent.
  std::vector<std::shared_ptr<mcp::MCPManager>> subAgentMCP;
  std::shared_ptr<MCPStartup> mcpStartup = std::make_shared<MCPStartup>();

  // Appends a warning and logs "[component/name] message" at error level, or at warn
  // level when isError is false.
  void addWarning(std::string component, std::string name, std::string message, bool isError);
};

// Starts the configured MCP servers in the background; their tools join registry when a
// request starts after they are ready.
std::shared_ptr<mcp::MCPManager> initMCPManager(const Context& ctx, initContext& ic,
                                                const std::shared_ptr<tools::Registry>& registry);
// Builds the sub-agents of the sub-agent file and registers each as a tool of registry.
std::shared_ptr<subagent::Manager> initSubAgents(const Context& ctx, initContext& ic,
                                                 tools::Registry& registry);

subagent::Definition configToSubAgentDefinition(
    const tools::Registry& privateRegistry, const std::string& name, const std::string& displayName,
    const std::string& description, const std::string& systemPrompt,
    const std::vector<std::string>& builtinTools,
    const std::vector<config::MCPServerConfig>& servers, int maxSteps, const std::string& model);

}  // namespace tovi::agent
