// The assembly steps that extend the main registry beyond the built-in tools: the MCP
// servers of the configuration and the sub-agents of the sub-agent file. Nothing here is
// fatal; every problem becomes a warning and the agent is built without that part.
#include <set>

#include <fmt/format.h>

#include "agent/init_context.h"
#include "agent/log.h"
#include "config/subagents.h"
#include "llm/factory.h"

namespace tovi::agent {

using detail::log;

namespace {

mcp::ServerConfig toServerConfig(const config::MCPServerConfig& c) {
  return mcp::ServerConfig{c.Name, c.Type, c.Command, c.Args, c.Env, c.URL, c.Headers, c.Disabled};
}

std::shared_ptr<mcp::MCPManager> newMCPManager(const initContext& ic) {
  // The manager's client identity in the handshake is "varnet" "1.0.0".
  auto manager = mcp::NewManager();
  if (ic.mcpStartTimeout > Clock::duration::zero()) manager->SetStartTimeout(ic.mcpStartTimeout);
  return mcp::NewMCPManager(manager);
}

void stopQuietly(mcp::MCPManager& manager, const std::string& owner) {
  if (Error err = manager.StopAll()) {
    log().Warn("Stopping the MCP servers of {} failed: {}", owner, err.message());
  }
}

}  // namespace

std::shared_ptr<mcp::MCPManager> initMCPManager(const Context& ctx, initContext& ic,
                                                tools::Registry& registry) {
  std::shared_ptr<mcp::MCPManager> manager = newMCPManager(ic);
  for (const auto& server : ic.config.MCPServers) {
    if (Error err = manager->StartServer(ctx, toServerConfig(server))) {
      ic.addWarning("MCP", server.Name, fmt::format("{} (check {})", err.message(), ic.configPath),
                    true);
      continue;
    }
    log().Debug("MCP server started: {} (type={})", server.Name,
                server.Type.empty() ? (server.URL.empty() ? "stdio" : "sse") : server.Type);
  }
  if (Error err = manager->DiscoverAndRegisterTools(ctx, registry)) {
    ic.addWarning("MCP", "tools", fmt::format("failed to discover tools (check {})", ic.configPath),
                  true);
  } else if (auto listed = manager->GetTools(ctx); listed.ok() && !listed->empty()) {
    log().Debug("MCP tools discovered: {} tools", listed->size());
  }
  return manager;
}

subagent::Definition configToSubAgentDefinition(
    const tools::Registry& privateRegistry, const std::string& name, const std::string& displayName,
    const std::string& description, const std::string& systemPrompt,
    const std::vector<std::string>& /*builtinTools*/, const std::vector<config::MCPServerConfig>&,
    int maxSteps, const std::string& model) {
  subagent::Definition d;
  d.Name = name;
  d.DisplayName = displayName;
  d.Description = description;
  d.SystemPrompt = systemPrompt;
  d.InputSchema =
      tools::Params{{"type", "object"},
                    {"properties",
                     {{"query",
                       {{"type", "string"},
                        {"description", "The task or question for the sub-agent to handle"}}}}},
                    {"required", tools::Params::array({"query"})}};
  for (const auto& tool : privateRegistry.List()) d.Tools.push_back(tool->Name);
  d.MaxSteps = maxSteps >= 1 ? maxSteps : 5;
  d.Model = model;
  return d;
}

std::shared_ptr<subagent::Manager> initSubAgents(const Context& ctx, initContext& ic,
                                                 tools::Registry& registry) {
  std::shared_ptr<subagent::Manager> manager = subagent::NewManager();
  config::SubAgentList list = ic.config.GetAllSubAgents(ic.subAgentPath);
  if (list.err) {
    ic.addWarning("SubAgent", "config",
                  fmt::format("failed to load config (check {})", ic.subAgentPath), true);
  }
  if (list.agents.empty()) return manager;

  std::set<std::string> names;
  for (const auto& sa : list.agents) {
    // Calling a sub-agent needs no approval, so one that took a tool's name would run
    // that name's calls unasked; and of two with one name only one could be reached.
    if (registry.Get(sa.Name)) {
      ic.addWarning("SubAgent", sa.Name,
                    fmt::format("refused: a tool has the same name (check {})", ic.subAgentPath),
                    true);
      continue;
    }
    if (!names.insert(sa.Name).second) {
      ic.addWarning(
          "SubAgent", sa.Name,
          fmt::format("refused: another sub-agent has the same name (check {})", ic.subAgentPath),
          true);
      continue;
    }
    auto privateRegistry = std::shared_ptr<tools::Registry>(tools::NewRegistry());
    for (const auto& name : sa.BuiltinTools) {
      if (auto tool = registry.Get(name)) privateRegistry->Register(tool);
    }

    // Servers of a sub-agent that is skipped are stopped at once: nothing could reach them.
    std::shared_ptr<mcp::MCPManager> servers;
    auto drop = [&] {
      if (servers) stopQuietly(*servers, sa.Name);
    };
    if (!sa.MCPServers.empty()) {
      servers = newMCPManager(ic);
      for (const auto& server : sa.MCPServers) {
        if (Error err = servers->StartServer(ctx, toServerConfig(server))) {
          ic.addWarning("SubAgent.MCP", fmt::format("{}/{}", sa.Name, server.Name),
                        fmt::format("{} (check {})", err.message(), ic.subAgentPath), true);
        }
      }
      if (Error err = servers->DiscoverAndRegisterTools(ctx, *privateRegistry)) {
        ic.addWarning("SubAgent.MCP", sa.Name,
                      fmt::format("failed to discover tools (check {})", ic.subAgentPath), true);
        drop();
        continue;
      }
    }

    auto client = llm::NewClientFromAgentConfig(&ic.config, "");
    if (!client.ok()) {
      ic.addWarning("SubAgent", sa.Name, fmt::format("LLM client error (check {})", ic.configPath),
                    true);
      drop();
      continue;
    }
    std::shared_ptr<llm::LLMExecutor> llmExecutor =
        llm::NewToolExecutor(*client, std::make_shared<OwningRegistryAdapter>(privateRegistry), "",
                             llm::ToolExecutorConfig{.MaxObservationLength = 4000,
                                                     .MaxToolResultBytes = ic.config.ToolResultLimit()});

    auto definition = std::make_shared<const subagent::Definition>(configToSubAgentDefinition(
        *privateRegistry, sa.Name, sa.DisplayName, sa.Description, sa.SystemPrompt, sa.BuiltinTools,
        sa.MCPServers, sa.MaxSteps, sa.Model));
    subagent::Options options;
    options.CustomRegistry = privateRegistry;
    auto created = subagent::New(definition, llmExecutor, options);
    if (!created.ok()) {
      ic.addWarning("SubAgent", sa.Name, fmt::format("creation failed (check {})", ic.subAgentPath),
                    true);
      drop();
      continue;
    }
    if (Error err = manager->Register(*created)) {
      ic.addWarning("SubAgent", sa.Name,
                    fmt::format("registration failed (check {})", ic.subAgentPath), true);
      drop();
      continue;
    }
    if (servers) ic.subAgentMCP.push_back(servers);
  }

  manager->RegisterAsTools(registry);
  return manager;
}

}  // namespace tovi::agent
