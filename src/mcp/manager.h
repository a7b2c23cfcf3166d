// The servers of one agent: one client per configured server, each started on its own
// with its own deadlines, its tools listed once at start, calls routed by server name
// (with a restart of a server that went away), and the bridge that turns MCP tools into
// registry tools under names every provider accepts.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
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
  // Connecting, the handshake and the tool list of one server; long enough for npx to
  // fetch a server on a cold cache.
  static constexpr Clock::duration kStartTimeout = std::chrono::seconds(60);
  // One tool call without an answer or progress.
  static constexpr Clock::duration kToolTimeout = std::chrono::seconds(120);
  // Restarts of one lost server within kRestartWindow.
  static constexpr int kMaxRestarts = 3;
  static constexpr Clock::duration kRestartWindow = std::chrono::seconds(60);

  Manager();
  ~Manager() override;

  // Connects and initializes one server and lists its tools; the failure texts are short
  // phrases for the user, followed by the last lines of the server's standard error.
  // Servers may be added from several threads at once.
  Error AddServer(const Context& ctx, const ServerConfig& server);
  Result<std::shared_ptr<Client>> GetClient(const std::string& name);
  // Replace kStartTimeout and kToolTimeout for servers that set none.
  void setStartTimeout(Clock::duration timeout) { startTimeout_ = timeout; }
  void setToolTimeout(Clock::duration timeout) { toolTimeout_ = timeout; }
  // The directory offered to servers as their root (default: the working directory).
  void setRootProvider(Client::RootProvider provider);
  // Told the server's name each time a lost server is back; called on the calling thread.
  void setReconnectCallback(std::function<void(const std::string&)> callback);

  // Restarts a server that went away (at most kMaxRestarts times per kRestartWindow)
  // before the call.
  Result<CallToolResult> CallTool(const Context& ctx, const std::string& server,
                                  const std::string& tool, const Json& arguments) override;
  Error Close() override;
  // The lists taken when each server started; no server is asked again.
  AllTools GetAllTools(const Context& ctx) override;
  // Sorted by name.
  std::vector<std::string> ListServers() override;

 private:
  struct Entry {
    std::shared_ptr<Client> client;
    ServerConfig config;
    std::vector<Tool> tools;
    std::vector<Clock::time_point> restarts;
  };
  struct Started {
    std::shared_ptr<Client> client;
    std::vector<Tool> tools;
  };

  Result<Started> start(const Context& ctx, const ServerConfig& server, bool listTools);
  Result<std::shared_ptr<Client>> restart(const Context& ctx, const std::string& name,
                                          const std::shared_ptr<Client>& lost);
  Clock::duration toolTimeoutOf(const std::string& name);

  std::map<std::string, Entry> servers_;
  std::set<std::string> starting_;
  std::shared_mutex mu_;
  std::mutex restartMu_;
  ImplementationInfo clientInfo_{"varnet", "1.0.0"};
  std::function<void(const std::string&)> onReconnect_;
  Clock::duration startTimeout_ = kStartTimeout;
  Clock::duration toolTimeout_ = kToolTimeout;
  Client::RootProvider roots_;
};

std::shared_ptr<Manager> NewManager();

// A long technical error as a short phrase for the user; no error gives no error.
Error simplifyError(const Error& err);

// What registering the tools did: how many were offered, and one warning per tool
// refused or left out.
struct Registration {
  size_t registered = 0;
  std::vector<std::string> warnings;
};

class MCPManager {
 public:
  // Input schemas nested deeper than this are refused, per tool.
  static constexpr int kMaxSchemaDepth = 64;
  // Tools a provider accepts in one request, unless the configuration says otherwise.
  static constexpr size_t kDefaultMaxTools = 128;

  explicit MCPManager(std::shared_ptr<MCPManagerInterface> manager);
  ~MCPManager();
  MCPManager(const MCPManager&) = delete;
  MCPManager& operator=(const MCPManager&) = delete;

  // Starts one server. An empty type means "stdio" without a URL; with a URL the server
  // is tried as streamable HTTP first and as SSE when it refuses that.
  Error StartServer(const Context& ctx, ServerConfig server);
  // Starts every server at once, each on its own thread and with its own deadlines;
  // the failures in the order of the list (no error for a server that started).
  std::vector<Error> startServers(const Context& ctx, const std::vector<ServerConfig>& servers);
  // What became of one server started in the background: no error and its tool count,
  // or why it failed.
  using StartedCallback =
      std::function<void(size_t index, const std::string& server, const Error& err, size_t tools)>;
  // Starts every server at once, each on a thread of its own, and returns at once.
  // onStarted is called on the server's thread when it is ready or has failed; StopAll
  // cuts the starts short (those are not reported) and waits for these threads.
  void startServersInBackground(const std::vector<ServerConfig>& servers,
                                StartedCallback onStarted);
  std::vector<std::string> ListServers();
  // Every MCP tool as a registry record without a handler, under its registry name.
  Result<std::vector<tools::Tool>> GetTools(const Context& ctx);
  // Registers the tools of every server that answered, as registerTools with no limit.
  // The error names the servers that could not list their tools.
  Error DiscoverAndRegisterTools(const Context& ctx, tools::Registry& registry);
  // Registers the tools of every started server while the registry holds fewer than
  // limit tools; tools already in the registry (the built-ins) come first.
  Registration registerTools(tools::Registry& registry, size_t limit);
  // The same for the named servers only.
  Registration registerTools(tools::Registry& registry, size_t limit,
                             const std::set<std::string>& servers);
  // Told the server's name each time a lost server is reconnected.
  void setReconnectCallback(std::function<void(const std::string&)> callback);
  // Stops the servers, those still starting included.
  Error StopAll();

 private:
  Registration registerTools(tools::Registry& registry, size_t limit,
                             const std::set<std::string>* servers);

  std::shared_ptr<MCPManagerInterface> manager_;
  // Cancelled by StopAll: ends the starts still under way.
  Context stop_ = Context::withCancel(Context::background());
  std::mutex startersMu_;
  std::vector<std::thread> starters_;
};

std::unique_ptr<MCPManager> NewMCPManager(std::shared_ptr<MCPManagerInterface> manager);

// The registry name of an MCP tool: "mcp__<server>__<tool>" when that matches
// ^[a-zA-Z0-9_-]{1,64}$ and is not in taken; otherwise the name with every other
// character replaced by '_', cut to fit and ended by a short hash of server and tool.
std::string bridgedToolName(const std::string& server, const std::string& tool,
                            const std::set<std::string>& taken = {});

// The text of a tool result for the model: texts, embedded resources' texts, notes for
// images, audio, binary resources and resource links, and the structured content as
// JSON when nothing else gave text. Each piece ends with a line feed.
std::string resultText(const CallToolResult& result);

}  // namespace tovi::mcp
