// The operations assistant as the interface sees it: built once from the configuration
// file, it answers requests through the ReAct loop and keeps the conversation.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/confirmation_handler.h"
#include "agent/context_keeper.h"
#include "agent/executor/executor.h"
#include "agent/executor/react.h"
#include "agent/prompt/builder.h"
#include "agent/subagent/subagent.h"
#include "base/context.h"
#include "base/result.h"
#include "config/config.h"
#include "llm/tool_executor.h"
#include "llm/types.h"
#include "logger/logger.h"
#include "mcp/manager.h"
#include "tools/registry.h"
#include "tools/terminal_output.h"
#include "tools/workdir.h"

namespace tovi::agent {

// A problem that left the agent usable; shown on the welcome screen.
struct InitWarning {
  std::string Component;  // "MCP", "SubAgent" or "SubAgent.MCP"
  std::string Name;       // the server, sub-agent or item concerned
  std::string Message;
  bool IsError = false;
};

// What became of an MCP server, as the interface shows it. Servers start in the
// background: each reports once that it is ready or has failed, and again each time it
// is reconnected after it went away.
struct MCPServerEvent {
  enum class Kind { Ready, Failed, Reconnected, Warning };
  Kind kind = Kind::Ready;
  std::string Owner;    // empty: the agent's own servers; otherwise the sub-agent's name
  std::string Server;   // empty for a warning about no one server
  size_t Tools = 0;     // Ready: the tools it offers
  std::string Message;  // Failed: the reason and the file to check; Warning: the text
};
// Called on the servers' own threads; must return quickly and never call into the agent.
using MCPEventCallback = std::function<void(const MCPServerEvent&)>;

class MCPStartup;

// The text of the error returned by SendMessageStream, ClearHistory and SetHistory while
// another request is running.
inline constexpr std::string_view kRequestRunning = "agent request in progress";

class VavedAviAgent {
 public:
  // The request's events, as the reasoning loop emits them (tools/events.h).
  using StreamCallback = executor::StreamCallback;

  VavedAviAgent(config::AgentConfig config, std::shared_ptr<tools::Registry> registry,
                std::shared_ptr<executor::ReActExecutor> loop, std::vector<InitWarning> warnings);
  // With the assembled MCP servers and sub-agents. subAgentMCP holds the servers started
  // for sub-agents: the agent stops them on Close along with its own.
  VavedAviAgent(config::AgentConfig config, std::shared_ptr<tools::Registry> registry,
                std::shared_ptr<executor::ReActExecutor> loop, std::vector<InitWarning> warnings,
                std::shared_ptr<mcp::MCPManager> mcpManager,
                std::vector<std::shared_ptr<mcp::MCPManager>> subAgentMCP,
                std::shared_ptr<subagent::Manager> subAgentManager);
  ~VavedAviAgent();
  VavedAviAgent(const VavedAviAgent&) = delete;
  VavedAviAgent& operator=(const VavedAviAgent&) = delete;

  // Runs one request through the loop with streaming; a request cut short by ctx ends
  // with a Cancelled event. One request at a time: a second concurrent call fails at once
  // with kRequestRunning. The tools of the MCP servers that became ready since the last
  // request join before it starts. A non-empty workDir (the shell's
  // current directory when the request was made) is where the tools start from and the
  // current directory the system prompt names, for this request and later ones.
  Result<SharedText> SendMessageStream(const Context& ctx, const std::string& message,
                                       const StreamCallback& callback,
                                       const std::string& workDir = "");

  // What follows the request's directory: the tools' shared directory, and the system
  // prompt in pieces with the executor that sends it. Set once, by the assembly.
  struct DirectoryFollowers {
    std::shared_ptr<tools::WorkDir> tools;
    prompt::SystemPrompt prompt;
    std::shared_ptr<llm::ToolExecutor> llm;  // may be null: the prompt then stays
  };
  void setDirectoryFollowers(DirectoryFollowers followers);

  // Where the interface publishes its recent shell blocks: each request describes the
  // newest ones in its system prompt (context_blocks of them), and read_terminal_output
  // reads them. Set once, by the assembly; null for an agent built without one.
  void setTerminalHistory(std::shared_ptr<tools::TerminalHistory> history);
  std::shared_ptr<tools::TerminalHistory> terminalHistory() const { return terminalHistory_; }
  // Keeps the conversation within the model's window; set once, by the assembly.
  void setContextKeeper(std::shared_ptr<ContextKeeper> keeper);
  // Summarises the conversation up to its latest exchange, on demand; refused with
  // kRequestRunning while a request runs. The answer is the line the user sees.
  Result<std::string> compactConversation(const Context& ctx, const StreamCallback& callback);

  // Both refuse with kRequestRunning while a request runs (the loop's step list has no
  // lock); the caller cancels the request and retries once it has ended.
  [[nodiscard]] tovi::Error ClearHistory();
  [[nodiscard]] tovi::Error SetHistory(const std::vector<llm::Content>& history);
  // The conversation (raw when curated is false), for saving; safe during a request.
  std::vector<llm::Content> GetHistory(bool curated) const;
  bool busy() const { return busy_.load(); }

  // Installs confirmation into the loop's tool execution (and, later, every sub-agent's).
  void SetConfirmationHandler(std::shared_ptr<AsyncConfirmationHandler> handler);
  std::shared_ptr<AsyncConfirmationHandler> confirmationHandler() const {
    return confirmationHandler_;
  }

  // Stops the agent's MCP servers and those of its sub-agents, those still starting
  // included; the error is the main servers' one, unchanged.
  [[nodiscard]] tovi::Error Close();

  // Every MCP server event so far, then each new one as it happens.
  void setMcpEventListener(MCPEventCallback listener);
  // Adds the tools of the MCP servers that became ready, as a request does when it
  // starts; refused with kRequestRunning while a request runs.
  [[nodiscard]] tovi::Error adoptReadyMcpServers();
  // MCP servers (the sub-agents' included) that have not yet reported ready or failed.
  size_t mcpServersStarting() const;
  // Set once by the assembly.
  void setMcpStartup(std::shared_ptr<MCPStartup> startup);

  // For the welcome screen.
  const config::AgentConfig& Config() const { return config_; }
  std::string providerName() const;  // the active provider, empty when none
  std::string modelName() const;     // the active provider's model, empty for its default
  const tools::Registry& ToolRegistry() const { return *toolRegistry_; }
  std::vector<std::string> toolNames() const;  // registry order
  // MCP servers and sub-agents: empty until they are assembled into the agent. The
  // servers are those configured, whether ready, still starting or failed.
  std::vector<std::string> mcpServerNames() const;
  Result<std::vector<std::string>> mcpToolNames(const Context& ctx) const;
  std::vector<std::string> subAgentNames() const;
  // The tool names of every sub-agent's private registry.
  std::vector<std::string> subAgentToolNames() const;
  const std::vector<InitWarning>& initWarnings() const { return initWarnings_; }
  // For what is set up beside the agent before the welcome screen (the approval gate).
  void addInitWarning(InitWarning warning) { initWarnings_.push_back(std::move(warning)); }
  // May be null for an agent built without them.
  std::shared_ptr<mcp::MCPManager> MCPManager() const { return mcpManager_; }
  std::shared_ptr<subagent::Manager> subAgentManager() const { return subAgentManager_; }

  executor::Executor& Executor() const { return *executor_; }

 private:
  config::AgentConfig config_;
  std::shared_ptr<tools::Registry> toolRegistry_;
  std::shared_ptr<mcp::MCPManager> mcpManager_;
  std::vector<std::shared_ptr<mcp::MCPManager>> subAgentMCP_;
  std::shared_ptr<subagent::Manager> subAgentManager_;
  std::shared_ptr<executor::Executor> executor_;
  std::shared_ptr<executor::ReActExecutor> reactExecutor_;
  std::vector<InitWarning> initWarnings_;
  std::shared_ptr<AsyncConfirmationHandler> confirmationHandler_;
  std::atomic<bool> busy_{false};
  DirectoryFollowers followers_;
  std::string promptDir_;  // the directory the sent system prompt names; under busy_
  std::string terminalSection_;  // the terminal activity the sent prompt describes; under busy_
  std::shared_ptr<tools::TerminalHistory> terminalHistory_;
  std::shared_ptr<ContextKeeper> keeper_;
  std::shared_ptr<MCPStartup> mcpStartup_;
  // Registries change only between requests (under busy_); this keeps the interface's
  // reads apart from those changes.
  mutable std::mutex registryMu_;

  void followDirectory(const std::string& workDir);
  void describeTerminal();  // under busy_
  std::string renderPrompt() const;
  void adoptReadyServers();  // under busy_
};

// Loads the configuration at configPath and assembles the agent.
Result<std::unique_ptr<VavedAviAgent>> NewVavedAviAgent(const std::string& configPath);

// What a caller other than the interface may change about an assembly (tests).
struct AssemblyOptions {
  std::string subAgentPath;  // empty: /etc/tovi_agent/subagents.json
  // Each MCP server's start deadline; zero keeps the MCP manager's own.
  Clock::duration mcpStartTimeout{};
};
Result<std::unique_ptr<VavedAviAgent>> NewVavedAviAgent(const std::string& configPath,
                                                        const AssemblyOptions& options);

// Replaces the module logger (which starts as a copy of the default logger).
void SetLogger(const logger::Logger& base);

}  // namespace tovi::agent
