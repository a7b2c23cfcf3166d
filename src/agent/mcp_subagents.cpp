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
  mcp::ServerConfig s{c.Name, c.Type, c.Command, c.Args, c.Env, c.URL, c.Headers, c.Disabled};
  s.StartupTimeout = std::chrono::milliseconds(c.StartupTimeoutMs);
  s.ToolTimeout = std::chrono::milliseconds(c.ToolTimeoutMs);
  return s;
}

std::vector<mcp::ServerConfig> toServerConfigs(const std::vector<config::MCPServerConfig>& list) {
  std::vector<mcp::ServerConfig> out;
  for (const auto& c : list) out.push_back(toServerConfig(c));
  return out;
}

std::string typeOf(const config::MCPServerConfig& server) {
  if (!server.Type.empty()) return server.Type;
  return server.URL.empty() ? "stdio" : "http, else sse";
}

// How many tools one request may carry.
size_t toolLimit(const config::AgentConfig& config) {
  return config.MaxTools > 0 ? static_cast<size_t>(config.MaxTools)
                             : mcp::MCPManager::kDefaultMaxTools;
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

// Each server is bounded by its own start-up deadline, not by the assembly's: a server
// fetched by npx on a cold cache needs far longer than the rest of the assembly.
std::shared_ptr<mcp::MCPManager> initMCPManager(const Context& /*ctx*/, initContext& ic,
                                                tools::Registry& registry) {
  std::shared_ptr<mcp::MCPManager> manager = newMCPManager(ic);
  for (const auto& warning : ic.config.Warnings) {
    ic.addWarning("MCP", "config", fmt::format("{} (check {})", warning, ic.configPath), false);
  }
  const auto& servers = ic.config.MCPServers;
  std::vector<Error> errs = manager->StartServers(Context::background(), toServerConfigs(servers));
  for (size_t i = 0; i < servers.size(); ++i) {
    if (errs[i]) {
      ic.addWarning("MCP", servers[i].Name,
                    fmt::format("{} (check {})", errs[i].message(), ic.configPath), true);
      continue;
    }
    log().Debug("MCP server started: {} (type={})", servers[i].Name, typeOf(servers[i]));
  }
  // The sub-agents join the registry after these tools and must still fit.
  size_t subAgents = ic.config.GetAllSubAgents(ic.subAgentPath).agents.size();
  size_t limit = toolLimit(ic.config);
  mcp::Registration reg = manager->RegisterTools(registry, limit > subAgents ? limit - subAgents : 0);
  for (const auto& warning : reg.warnings) {
    ic.addWarning("MCP", "tools", fmt::format("{} (check {})", warning, ic.configPath), false);
  }
  if (reg.registered > 0) log().Debug("MCP tools discovered: {} tools", reg.registered);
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

std::shared_ptr<subagent::Manager> initSubAgents(const Context& /*ctx*/, initContext& ic,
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
    for (const auto& warning : sa.Warnings) {
      ic.addWarning("SubAgent.MCP", sa.Name, fmt::format("{} (check {})", warning, ic.subAgentPath),
                    false);
    }
    if (!sa.MCPServers.empty()) {
      servers = newMCPManager(ic);
      std::vector<Error> errs =
          servers->StartServers(Context::background(), toServerConfigs(sa.MCPServers));
      for (size_t i = 0; i < errs.size(); ++i) {
        if (errs[i]) {
          ic.addWarning("SubAgent.MCP", fmt::format("{}/{}", sa.Name, sa.MCPServers[i].Name),
                        fmt::format("{} (check {})", errs[i].message(), ic.subAgentPath), true);
        }
      }
      mcp::Registration reg = servers->RegisterTools(*privateRegistry, toolLimit(ic.config));
      for (const auto& warning : reg.warnings) {
        ic.addWarning("SubAgent.MCP", sa.Name,
                      fmt::format("{} (check {})", warning, ic.subAgentPath), false);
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
