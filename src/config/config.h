// The agent configuration file (by default /etc/tovi_agent/config.json): providers,
// the active provider, rules, the step limit, logging keys and MCP servers.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "config/environment.h"
#include "config/errors.h"

namespace tovi::config {

struct SubAgentList;

inline constexpr int kDefaultRequestTimeoutS = 300;

struct LLMConfig {
  ProviderType Provider;  // informational: the provider used is the entry's key
  std::string APIKey;
  std::string BaseURL;  // empty: the provider's default endpoint
  std::string Model;    // empty: the provider's default model
  int MaxTokens = 0;
  double Temperature = 0;
  std::optional<bool> SupportToolCall;  // absent counts as true (native tool calls)
  bool SkipAPIKeyValidation = false;
  bool EnableReasoningContent = false;
  // Seconds a request may go without receiving a byte; 0 or less: kDefaultRequestTimeoutS.
  int RequestTimeoutS = 0;
  // The model's context window in tokens; 0 or less: the provider's default
  // (defaultContextWindow).
  int ContextWindow = 0;

  bool operator==(const LLMConfig&) const = default;

  // RequestTimeoutS with its default applied.
  int requestTimeoutSeconds() const;
};

struct MCPServerConfig {
  std::string Name;  // in the file, the member name under "mcpServers"
  std::string Type;  // "stdio", "sse" or "http"; empty: "sse" with a URL, else "stdio"
  std::string Command;
  std::vector<std::string> Args;
  std::map<std::string, std::string> Env;
  std::string URL;
  std::map<std::string, std::string> Headers;
  bool Disabled = false;  // disabled entries are dropped when a file is read
  int StartupTimeoutMs = 0;  // connecting, handshake and tool list; 0: the default (60 s)
  int ToolTimeoutMs = 0;     // one tool call without answer or progress; 0: the default (120 s)

  bool operator==(const MCPServerConfig&) const = default;
};

inline constexpr int kDefaultMaxToolResultBytes = 64 * 1024;
inline constexpr int kDefaultContextWindow = 128000;
inline constexpr int kDefaultContextBlocks = 5;

// The context window of a provider known by its key, kDefaultContextWindow otherwise.
int defaultContextWindow(std::string_view provider);
// Smaller limits would leave no room for the head, the tail and the note between them.
inline constexpr int kMinToolResultBytes = 1024;

// Calls that run without a dialog, or never run, by the commands they are made of.
struct ApprovalRules {
  std::vector<std::string> Allow;  // patterns such as "systemctl status *"
  std::vector<std::string> Deny;
  bool AutoApproveReadOnly = false;

  bool operator==(const ApprovalRules&) const = default;
};

struct AgentConfig {
  ProviderType ActiveProvider;  // may be empty when exactly one provider is configured
  std::map<ProviderType, LLMConfig> Providers;
  std::string UserRules;
  std::vector<MCPServerConfig> MCPServers;  // enabled servers, in name order after reading
  std::string ProjectRulesPath;
  int MaxReActSteps = 0;  // 0 or less: the default step limit
  // The most of one tool result that is sent to the model; 0 or less: the default.
  int MaxToolResultBytes = 0;
  bool EnableAgentLogging = false;
  std::string AgentLogLevel;
  std::string AgentLogFile;
  int MaxTools = 0;  // tools offered to the model in one request; 0 or less: 128
  // The audit trail and approval rules.
  std::string AuditLog;         // empty: $XDG_STATE_HOME/tovi/audit.jsonl
  int AuditLogMaxBytes = 0;     // rotation size; 0 or less: 10 MiB
  std::optional<bool> AuditSyslog;  // absent counts as true
  ApprovalRules Approvals;
  // Recent shell blocks described to the model with every request; absent: 5, 0: none.
  std::optional<int> ContextBlocks;
  // Problems with single entries (an MCP server entry that was skipped), one text each;
  // never written to the file.
  std::vector<std::string> Warnings;
  // The file this configuration was read from, and whether it was missing (the empty
  // configuration then stands in for it); never written. Errors name this file.
  std::string SourcePath;
  bool SourceMissing = false;
  // Host facts attached on load; never written to the file. Shared by copies, since
  // it never changes once detected.
  std::shared_ptr<const EnvironmentInfo> environmentInfo;

  // Replaces this configuration with the one in data; unknown keys are ignored and
  // absent keys keep their zero value. On failure *this is left unchanged.
  Error UnmarshalJSON(std::string_view data);
  // Keys in file order, empty settings left out; reads back to the same configuration.
  std::string MarshalJSON() const;

  // The active provider's settings: active_provider, or the only provider.
  Result<LLMConfig> GetActiveConfig() const;
  // The provider GetActiveConfig would use; empty when none can be chosen.
  ProviderType GetActiveProvider() const;

  // MaxToolResultBytes with its default (kDefaultMaxToolResultBytes) and its floor
  // (kMinToolResultBytes) applied.
  size_t toolResultLimit() const;

  // ContextBlocks with its default; never negative.
  int terminalContextBlocks() const;
  // The active provider's context window in tokens, with its default applied.
  int contextWindow() const;

  // The project rules text; empty when no path is set or the file does not exist.
  Result<std::string> LoadProjectRules() const;

  // agent_log_file when logging is enabled and it is set; otherwise empty.
  std::string GetLogFilePath() const;
  // agent_log_level, or "info".
  std::string GetLogLevel() const;

  // The attached host facts, detected and attached first when absent.
  std::shared_ptr<const EnvironmentInfo> GetEnvironmentInfo();

  // The sub-agents to offer (see subagents.h): those of the sub-agent file at path
  // (empty: the default path), or the built-in list together with the failure.
  SubAgentList GetAllSubAgents(const std::string& path = {}) const;
};

// Reads the file at path. A missing file is not an error: it gives DefaultConfig().
// No validation happens here; that is ValidateConfig's job.
Result<AgentConfig> LoadConfig(const std::string& path);

// The configuration used without a file: no providers, no servers, step limit 10.
AgentConfig DefaultConfig();

// "/etc/tovi_agent/config.json".
std::string getDefaultConfigPath();

// "/tmp/tovi-agent-debug.log".
std::string GetDefaultLogPath();

// Names of MCP servers and sub-agents: letters, digits, '_' and '-', at least one.
Error ValidateName(std::string_view name);

// Whether the configuration (nullptr: none at all) names a usable provider; the
// failure is a ConfigError whose suggestion tells the user how to fix the file.
Error ValidateConfig(const AgentConfig* config);

}  // namespace tovi::config
