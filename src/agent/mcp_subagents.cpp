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

using detail::moduleLog;

namespace {

// Copies the configuration entry into the server settings positionally, so the brace list must
// follow the field order of mcp::ServerConfig. The two timeouts are plain millisecond integers in
// the configuration and become chrono durations here.
mcp::ServerConfig toServerConfig(const config::MCPServerConfig& c) {
  mcp::ServerConfig s{c.Name, c.Type, c.Command, c.Args, c.Env, c.URL, c.Headers, c.Disabled};
  s.StartupTimeout = std::chrono::milliseconds(c.StartupTimeoutMs);
  s.ToolTimeout = std::chrono::milliseconds(c.ToolTimeoutMs);
  return s;
}

// Converts the whole list in its original order; an empty list gives an empty vector.
std::vector<mcp::ServerConfig> toServerConfigs(const std::vector<config::MCPServerConfig>& list) {
  std::vector<mcp::ServerConfig> out;
  for (const auto& c : list) out.push_back(toServerConfig(c));
  return out;
}

// Only feeds the debug line in initMCPManager. An explicit Type is reported as written; otherwise
// an entry without a URL counts as stdio, and one with a URL gets a label naming both URL
// transports.
std::string typeOf(const config::MCPServerConfig& server) {
  if (!server.Type.empty()) return server.Type;
  return server.URL.empty() ? "stdio" : "http, else sse";
}

// How many tools one request may carry.
size_t toolLimit(const config::AgentConfig& config) {
  // A zero or negative MaxTools means no limit was configured, and the manager's default applies
  // instead.
  return config.MaxTools > 0 ? static_cast<size_t>(config.MaxTools)
                             : mcp::MCPManager::kDefaultMaxTools;
}

// Each call makes a separate manager, so the main agent and every sub-agent with servers each get
// their own. Only a positive start timeout is applied; a zero or negative one leaves the manager's
// own default in place.
std::shared_ptr<mcp::MCPManager> newMCPManager(const initContext& ic) {
  // The manager's client identity in the handshake is "varnet" "1.0.0".
  auto manager = mcp::NewManager();
  if (ic.mcpStartTimeout > Clock::duration::zero()) manager->setStartTimeout(ic.mcpStartTimeout);
  return mcp::NewMCPManager(manager);
}

}  // namespace

// ---- MCPStartup ----

size_t MCPStartup::addTarget(std::string owner, std::weak_ptr<mcp::MCPManager> manager,
                             std::weak_ptr<tools::Registry> registry, size_t limit,
                             std::string check) {
  // The returned index is the handle that start() and the server callbacks use. This file only
  // ever appends to targets_, so an index stays valid for the life of this record.
  std::lock_guard lock(mu_);
  targets_.push_back(Target{std::move(owner), std::move(manager), std::move(registry), limit,
                            std::move(check), {}});
  return targets_.size() - 1;
}

// The servers are counted as starting before any of them is launched, so starting() cannot report
// zero while some are still on their way. Only servers of the main agent (empty owner) are added
// to the names that serverNames() returns. The lock is released before the manager is called,
// because both callbacks below take the same mutex.
void MCPStartup::start(size_t target, const std::shared_ptr<mcp::MCPManager>& manager,
                       const std::vector<mcp::ServerConfig>& servers) {
  {
    std::lock_guard lock(mu_);
    starting_ += servers.size();
    if (targets_[target].owner.empty()) {
      for (const auto& s : servers) mainServers_.push_back(s.Name);
    }
  }
  // Weak: the servers' threads must not keep this record, and through it the servers,
  // alive; the agent stops them before it goes.
  std::weak_ptr<MCPStartup> self = weak_from_this();
  manager->setReconnectCallback([self, target](const std::string& server) {
    if (auto me = self.lock()) me->reconnected(target, server);
  });
  manager->startServersInBackground(
      servers, [self, target](size_t, const std::string& server, const Error& err, size_t tools) {
        if (auto me = self.lock()) me->started(target, server, err, tools);
      });
}

// The caller must hold mu_. Every event is kept, so a listener installed later can be replayed the
// full history; the current listener is called while the lock is held.
void MCPStartup::emit(MCPServerEvent event) {
  events_.push_back(event);
  if (listener_) listener_(event);
}

// The count is decremented only when positive, so an extra report cannot wrap it around. On
// failure the message names the file to check; for example, owner "db" with server "pg" logs under
// "[SubAgent.MCP/db/pg]". On success the server joins the target's ready set, where takeReady
// collects it.
void MCPStartup::started(size_t target, const std::string& server, const Error& err,
                         size_t tools) {
  std::lock_guard lock(mu_);
  if (starting_ > 0) --starting_;
  Target& t = targets_[target];
  MCPServerEvent event;
  event.Owner = t.owner;
  event.Server = server;
  if (err) {
    event.kind = MCPServerEvent::Kind::Failed;
    event.Message = fmt::format("{} (check {})", err.message(), t.check);
    moduleLog.Error("[{}/{}] {}", t.owner.empty() ? "MCP" : "SubAgent.MCP",
                t.owner.empty() ? server : t.owner + "/" + server, event.Message);
  } else {
    event.kind = MCPServerEvent::Kind::Ready;
    event.Tools = tools;
    t.ready.insert(server);
    moduleLog.Debug("MCP server ready: {}{} ({} tools)", t.owner.empty() ? "" : t.owner + "/", server,
                tools);
  }
  emit(std::move(event));
}

// Reports the reconnection only; it changes neither the ready set nor the starting count.
void MCPStartup::reconnected(size_t target, const std::string& server) {
  std::lock_guard lock(mu_);
  MCPServerEvent event;
  event.kind = MCPServerEvent::Kind::Reconnected;
  event.Owner = targets_[target].owner;
  event.Server = server;
  emit(std::move(event));
}

// An empty owner marks the main agent, so the log prefix and the event's Owner tell main-agent
// warnings apart from sub-agent ones.
void MCPStartup::warn(const std::string& owner, const std::string& text) {
  std::lock_guard lock(mu_);
  moduleLog.Warn("[{}/tools] {}", owner.empty() ? "MCP" : "SubAgent.MCP", text);
  MCPServerEvent event;
  event.kind = MCPServerEvent::Kind::Warning;
  event.Owner = owner;
  event.Message = text;
  emit(std::move(event));
}

// Replays every earlier event in order, so a listener attached after some servers have finished
// still learns of them. An empty callback stops delivery, and the stored events are kept for the
// next listener.
void MCPStartup::setListener(MCPEventCallback listener) {
  std::lock_guard lock(mu_);
  listener_ = std::move(listener);
  if (!listener_) return;
  for (const auto& e : events_) listener_(e);
}

std::vector<std::string> MCPStartup::serverNames() const {
  std::lock_guard lock(mu_);
  return mainServers_;
}

size_t MCPStartup::starting() const {
  std::lock_guard lock(mu_);
  return starting_;
}

// Each ready server is handed over once, because its set is moved out and then cleared (a
// moved-from set is not guaranteed to be empty). A target whose manager or registry has already
// gone is dropped, and its ready names are discarded with it.
std::vector<MCPStartup::Ready> MCPStartup::takeReady() {
  std::lock_guard lock(mu_);
  std::vector<Ready> out;
  for (auto& t : targets_) {
    if (t.ready.empty()) continue;
    Ready r{t.manager.lock(), t.registry.lock(), t.owner, t.limit, t.check, std::move(t.ready)};
    t.ready.clear();
    if (r.manager && r.registry) out.push_back(std::move(r));
  }
  return out;
}

// Nothing waits for the servers: each starts on its own, bounded by its own start-up
// deadline (a server fetched by npx on a cold cache needs far longer than the rest of
// the assembly), and reports on its own.
std::shared_ptr<mcp::MCPManager> initMCPManager(const Context& /*ctx*/, initContext& ic,
                                                const std::shared_ptr<tools::Registry>& registry) {
  // Configuration warnings are reported even when no server is configured. A manager is returned
  // in every case, so callers never receive null.
  std::shared_ptr<mcp::MCPManager> manager = newMCPManager(ic);
  for (const auto& warning : ic.config.Warnings) {
    ic.addWarning("MCP", "config", fmt::format("{} (check {})", warning, ic.configPath), false);
  }
  const auto& servers = ic.config.MCPServers;
  if (servers.empty()) return manager;
  // The empty owner registers this target as the main agent's, so its tools go to the main
  // registry. Failures point to the configuration file.
  size_t target =
      ic.mcpStartup->addTarget("", manager, registry, toolLimit(ic.config), ic.configPath);
  ic.mcpStartup->start(target, manager, toServerConfigs(servers));
  for (const auto& s : servers) {
    moduleLog.Debug("MCP server starting: {} (type={})", s.Name, typeOf(s));
  }
  return manager;
}

// The tool list is read from the private registry, so it holds only those built-in names that
// exist in the main registry. MCP tools that join later are not listed. A maxSteps below 1 becomes
// 5, and the input is always one required string, "query".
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
  // A load error only adds a warning; whatever agents the list still holds are set up below.
  if (list.err) {
    ic.addWarning("SubAgent", "config",
                  fmt::format("failed to load config (check {})", ic.subAgentPath), true);
  }
  if (list.agents.empty()) return manager;

  // Names already accepted in this pass; a later entry with the same name is refused.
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
    // The private registry holds the same tool objects as the main registry, limited to the names
    // this sub-agent lists. A name the main registry lacks is skipped silently.
    auto privateRegistry = std::shared_ptr<tools::Registry>(tools::NewRegistry());
    for (const auto& name : sa.BuiltinTools) {
      if (auto tool = registry.Get(name)) privateRegistry->Register(tool);
    }

    for (const auto& warning : sa.Warnings) {
      ic.addWarning("SubAgent.MCP", sa.Name, fmt::format("{} (check {})", warning, ic.subAgentPath),
                    false);
    }
    // A new client is built from the main agent's configuration for each sub-agent. If it fails,
    // only this sub-agent is skipped and the loop continues with the next.
    auto client = llm::NewClientFromAgentConfig(&ic.config, "");
    if (!client.ok()) {
      ic.addWarning("SubAgent", sa.Name, fmt::format("LLM client error (check {})", ic.configPath),
                    true);
      continue;
    }
    // The adapter holds a shared reference to the private registry, so the executor keeps the
    // registry alive. Tool results are capped by the same limit the configuration sets for the
    // main agent.
    std::shared_ptr<llm::LLMExecutor> llmExecutor =
        llm::NewToolExecutor(*client, std::make_shared<OwningRegistryAdapter>(privateRegistry), "",
                             llm::ToolExecutorConfig{.MaxObservationLength = 4000,
                                                     .MaxToolResultBytes = ic.config.toolResultLimit()});

    auto definition = std::make_shared<const subagent::Definition>(configToSubAgentDefinition(
        *privateRegistry, sa.Name, sa.DisplayName, sa.Description, sa.SystemPrompt, sa.BuiltinTools,
        sa.MCPServers, sa.MaxSteps, sa.Model));
    subagent::Options options;
    // Passing the private registry keeps subagent::New from building another one out of a parent
    // registry.
    options.CustomRegistry = privateRegistry;
    auto created = subagent::New(definition, llmExecutor, options);
    if (!created.ok()) {
      ic.addWarning("SubAgent", sa.Name, fmt::format("creation failed (check {})", ic.subAgentPath),
                    true);
      continue;
    }
    // A second guard behind the names set: the manager also rejects a name it already holds.
    if (Error err = manager->Register(*created)) {
      ic.addWarning("SubAgent", sa.Name,
                    fmt::format("registration failed (check {})", ic.subAgentPath), true);
      continue;
    }
    // Started only for a sub-agent that is kept, in the background like the agent's own;
    // their tools join its private registry when a request starts after they are ready.
    if (!sa.MCPServers.empty()) {
      std::shared_ptr<mcp::MCPManager> servers = newMCPManager(ic);
      size_t target = ic.mcpStartup->addTarget(sa.Name, servers, privateRegistry,
                                               toolLimit(ic.config), ic.subAgentPath);
      ic.mcpStartup->start(target, servers, toServerConfigs(sa.MCPServers));
      // Kept here because MCPStartup holds only weak references; without this entry the manager
      // would be destroyed as soon as this scope ends.
      ic.subAgentMCP.push_back(std::move(servers));
    }
  }

  // Done only after the loop. That way no sub-agent's BuiltinTools can pick up another sub-agent,
  // and the tool-name check above compares only against the built-in tools.
  manager->RegisterAsTools(registry);
  return manager;
}

}  // namespace tovi::agent
