// The servers of one agent: one client per configured server, tool listings gathered
// from all of them at once, calls routed by server name, and the bridge that turns MCP
// tools into registry tools.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "mcp/client.h"
#include "mcp/mcp.h"
#include "mcp/transport.h"
#include "tools/registry.h"

namespace tovi::mcp {

// Every server's tools, and the failure of the servers that could not list theirs.
struct AllTools {
  std::map<std::string, std::vector<Tool>> tools;
  Error err;
};

class MCPManagerInterface {
 public:
  virtual ~MCPManagerInterface() = default;
  virtual Result<CallToolResult> CallTool(const Context& ctx, const std::string& server,
                                          const std::string& tool, const Json& arguments) = 0;
  virtual Error Close() = 0;
  virtual AllTools GetAllTools(const Context& ctx) = 0;
  virtual std::vector<std::string> ListServers() = 0;
};

class Manager : public MCPManagerInterface {
 public:
  // Each server gets this long to connect and answer the handshake.
  static constexpr Clock::duration kStartTimeout = std::chrono::seconds(3);

  Manager();
  ~Manager() override;

  // Connects and initializes one server; the failure texts are short phrases for the user.
  Error AddServer(const Context& ctx, const ServerConfig& server);
  Result<std::shared_ptr<Client>> GetClient(const std::string& name);
  // Replaces kStartTimeout (tests of slow real servers on a busy machine).
  void SetStartTimeout(Clock::duration timeout) { startTimeout_ = timeout; }

  Result<CallToolResult> CallTool(const Context& ctx, const std::string& server,
                                  const std::string& tool, const Json& arguments) override;
  Error Close() override;
  AllTools GetAllTools(const Context& ctx) override;
  // Sorted by name.
  std::vector<std::string> ListServers() override;

 private:
  std::map<std::string, std::shared_ptr<Client>> clients_;
  std::map<std::string, ServerConfig> configs_;
  std::shared_mutex mu_;
  ImplementationInfo clientInfo_{"varnet", "1.0.0"};
  Clock::duration startTimeout_ = kStartTimeout;
};

std::shared_ptr<Manager> NewManager();

// A long technical error as a short phrase for the user; no error gives no error.
Error simplifyError(const Error& err);

class MCPManager {
 public:
  explicit MCPManager(std::shared_ptr<MCPManagerInterface> manager);

  // Starts one server, with an empty type meaning "sse" when a URL is given and
  // "stdio" otherwise.
  Error StartServer(const Context& ctx, ServerConfig server);
  std::vector<std::string> ListServers();
  // Every MCP tool as a registry record without a handler.
  Result<std::vector<tools::Tool>> GetTools(const Context& ctx);
  // Registers every MCP tool, or nothing when any server fails to list its tools.
  Error DiscoverAndRegisterTools(const Context& ctx, tools::Registry& registry);
  Error StopAll();

 private:
  std::shared_ptr<MCPManagerInterface> manager_;
};

std::unique_ptr<MCPManager> NewMCPManager(std::shared_ptr<MCPManagerInterface> manager);

// The registry name of an MCP tool: "mcp__<server>__<tool>".
std::string bridgedToolName(const std::string& server, const std::string& tool);

}  // namespace tovi::mcp
