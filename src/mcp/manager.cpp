#include "mcp/manager.h"

#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "mcp/log.h"

namespace tovi::mcp {

namespace {

constexpr size_t kLongError = 50;

bool deadlinePassed(const Context& ctx) {
  return is(ctx.err(), errDeadlineExceeded());
}

size_t characters(std::string_view s) {
  size_t n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string listText(const std::vector<Error>& errs) {
  std::string out = "[";
  for (size_t i = 0; i < errs.size(); ++i) out += (i ? " " : "") + errs[i].message();
  return out + "]";
}

tools::Params schemaOf(const Tool& tool) {
  if (tool.inputSchema && tool.inputSchema->is_object()) return tools::Params(*tool.inputSchema);
  return tools::Params::object();
}

tools::ToolHandler createMCPToolHandler(std::shared_ptr<MCPManagerInterface> manager,
                                        std::string server, std::string tool) {
  return [manager = std::move(manager), server = std::move(server), tool = std::move(tool)](
             const Context& ctx, const tools::Params& params) -> Result<std::string> {
    auto result = manager->CallTool(ctx, server, tool, params);
    if (!result.ok()) {
      if (deadlinePassed(ctx)) {
        return Error(fmt::format(
            "MCP tool '{}' timeout, please check if MCP server '{}' is responding", tool, server));
      }
      return Error(fmt::format("MCP tool '{}' call failed: {}", tool, result.error().message()));
    }
    if (result->isError) {
      std::string joined;
      for (const auto& c : result->content) joined += c.text;
      return Error(fmt::format("MCP tool '{}' execution error: {}", tool,
                               joined.empty() ? "unknown error" : joined));
    }
    std::string text;
    for (const auto& c : result->content) {
      if (!c.text.empty()) text += c.text + "\n";
    }
    return text;
  };
}

}  // namespace

std::string bridgedToolName(const std::string& server, const std::string& tool) {
  return fmt::format("mcp__{}__{}", server, tool);
}

Error simplifyError(const Error& err) {
  if (!err) return err;
  static const std::pair<const char*, const char*> kRows[] = {
      {"command not found", "command not found"},
      {"target file not found", "file not found"},
      {"connection refused", "connection refused"},
      // libcurl's words for the same two failures
      {"Couldn't connect to server", "connection refused"},
      {"no such host", "host not found"},
      {"Could not resolve host", "host not found"},
      {"permission denied", "permission denied"},
      {"timeout", "timeout"},
  };
  const std::string text = err.message();
  for (const auto& [phrase, result] : kRows) {
    if (text.find(phrase) != std::string::npos) return Error(result);
  }
  if (characters(text) <= kLongError) return err;
  return Error("startup failed");
}

// ---- Manager ----

Manager::Manager() = default;

Manager::~Manager() {
  Error ignored = Close();
  (void)ignored;
}

std::shared_ptr<Manager> NewManager() {
  return std::make_shared<Manager>();
}

Error Manager::AddServer(const Context& ctx, const ServerConfig& server) {
  std::unique_lock lock(mu_);
  if (server.Name.empty()) return Error("missing server name");
  if (server.Disabled) return Error("disabled");
  if (clients_.count(server.Name)) return Error("duplicate name");
  if (server.Command.empty() && server.URL.empty()) return Error("missing command or url");

  auto created = CreateClient(server);
  if (!created.ok()) return simplifyError(created.error());
  std::shared_ptr<Client> client = std::move(created).value();

  Context startCtx = Context::withTimeout(ctx, startTimeout_);
  if (Error e = client->Connect(startCtx)) {
    moduleLogger().Warn("MCP server {} failed to connect: {}", server.Name, e.message());
    Error ignored = client->Close();
    (void)ignored;
    if (deadlinePassed(startCtx)) return Error("connection timeout");
    return simplifyError(e);
  }
  auto init = client->Initialize(startCtx, clientInfo_.name, clientInfo_.version);
  if (!init.ok()) {
    moduleLogger().Warn("MCP server {} failed to initialize: {}", server.Name,
                        init.error().message());
    // Stops a child process that was started for nothing.
    Error ignored = client->Close();
    (void)ignored;
    if (deadlinePassed(startCtx)) return Error("initialization timeout");
    return simplifyError(init.error());
  }
  moduleLogger().Info("MCP server {} started ({}, server {} {})", server.Name, server.Type,
                      init->serverInfo.name, init->serverInfo.version);
  clients_[server.Name] = std::move(client);
  configs_[server.Name] = server;
  return Error();
}

Result<std::shared_ptr<Client>> Manager::GetClient(const std::string& name) {
  std::shared_lock lock(mu_);
  auto it = clients_.find(name);
  if (it == clients_.end()) return Error(fmt::format("server {} not found", name));
  return it->second;
}

std::vector<std::string> Manager::ListServers() {
  std::shared_lock lock(mu_);
  std::vector<std::string> names;
  for (const auto& [name, client] : clients_) names.push_back(name);
  return names;
}

AllTools Manager::GetAllTools(const Context& ctx) {
  std::vector<std::pair<std::string, std::shared_ptr<Client>>> servers;
  {
    std::shared_lock lock(mu_);
    servers.assign(clients_.begin(), clients_.end());
  }
  AllTools all;
  std::vector<Error> failures;
  std::mutex resultMu;
  std::vector<std::thread> tasks;
  tasks.reserve(servers.size());
  for (const auto& [name, client] : servers) {
    tasks.emplace_back([&, name = name, client = client] {
      auto listed = client->ListTools(ctx);
      std::lock_guard lock(resultMu);
      if (listed.ok()) {
        all.tools[name] = std::move(listed->tools);
      } else if (deadlinePassed(ctx)) {
        failures.push_back(Error(fmt::format("{}: timeout", name)));
      } else {
        failures.push_back(Error(fmt::format("{}: {}", name, listed.error().message())));
      }
    });
  }
  for (auto& t : tasks) t.join();
  if (failures.size() == 1) {
    all.err = failures[0];
  } else if (failures.size() > 1) {
    all.err = Error(fmt::format("{} servers failed", failures.size()));
  }
  return all;
}

Result<CallToolResult> Manager::CallTool(const Context& ctx, const std::string& server,
                                         const std::string& tool, const Json& arguments) {
  auto client = GetClient(server);
  if (!client.ok()) return client.error();
  return (*client)->CallTool(ctx, tool, arguments);
}

Error Manager::Close() {
  std::unique_lock lock(mu_);
  std::vector<Error> errs;
  for (auto& [name, client] : clients_) {
    if (Error e = client->Close()) errs.push_back(wrap(fmt::format("failed to close {}", name), e));
  }
  clients_.clear();
  configs_.clear();
  if (errs.empty()) return Error();
  return Error(fmt::format("errors closing servers: {}", listText(errs)));
}

// ---- MCPManager ----

MCPManager::MCPManager(std::shared_ptr<MCPManagerInterface> manager)
    : manager_(std::move(manager)) {}

std::unique_ptr<MCPManager> NewMCPManager(std::shared_ptr<MCPManagerInterface> manager) {
  return std::make_unique<MCPManager>(std::move(manager));
}

Error MCPManager::StartServer(const Context& ctx, ServerConfig server) {
  auto* manager = dynamic_cast<Manager*>(manager_.get());
  if (!manager) return Error("invalid manager type");
  if (server.Type.empty()) {
    server.Type = server.URL.empty() ? "stdio" : "sse";
  } else if (server.Type != "sse" && server.Type != "http" && server.Type != "stdio") {
    return Error(fmt::format("unsupported transport type: {}", server.Type));
  }
  return manager->AddServer(ctx, server);
}

std::vector<std::string> MCPManager::ListServers() {
  return manager_->ListServers();
}

Result<std::vector<tools::Tool>> MCPManager::GetTools(const Context& ctx) {
  AllTools all = manager_->GetAllTools(ctx);
  if (all.err) return wrap("failed to get tools", all.err);
  std::vector<tools::Tool> out;
  for (const auto& [server, list] : all.tools) {
    for (const auto& tool : list) {
      tools::Tool t;
      t.Name = bridgedToolName(server, tool.name);
      t.Description = tool.description;
      t.Parameters = schemaOf(tool);
      out.push_back(std::move(t));
    }
  }
  return out;
}

Error MCPManager::DiscoverAndRegisterTools(const Context& ctx, tools::Registry& registry) {
  AllTools all = manager_->GetAllTools(ctx);
  if (all.err) {
    if (deadlinePassed(ctx)) return Error("timeout listing tools");
    return all.err;
  }
  for (const auto& [server, list] : all.tools) {
    for (const auto& tool : list) {
      tools::Tool t;
      t.Name = bridgedToolName(server, tool.name);
      t.Description = fmt::format("[MCP:{}] {}", server, tool.description);
      t.Parameters = schemaOf(tool);
      t.Handler = createMCPToolHandler(manager_, server, tool.name);
      registry.Register(std::move(t));
    }
  }
  return Error();
}

Error MCPManager::StopAll() {
  return manager_->Close();
}

}  // namespace tovi::mcp
