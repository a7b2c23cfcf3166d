/*
 * Reads, writes and checks the agent's JSON configuration. decodeAgentConfig reads the known
 * top-level keys, then the approvals, each provider and the MCP servers, and fails with the first
 * reader error it checks. AgentConfig::UnmarshalJSON takes the result in only on success.
 * MarshalJSON writes the fields back, most of them only when set. LoadConfig falls back to
 * DefaultConfig for a missing file and marks it as missing. ValidateConfig turns a configuration
 * with no usable provider or key into an error with a suggestion.
 */
#include "config/config.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/json.h"
#include "config/file_error.h"
#include "config/json_fields.h"
#include "config/subagents.h"

namespace tovi::config {
namespace {

using detail::Json;
using detail::OrderedJson;

// Set only by DefaultConfig, which is used when no config file exists.
constexpr int kDefaultMaxReActSteps = 10;

Error decodeLLMConfig(const Json& value, const std::string& path, LLMConfig& out) {
  // A null provider entry is accepted and leaves out as it was.
  if (value.is_null()) return {};
  auto r = detail::fieldReader(value, path);
  r.read("provider", out.Provider);
  r.read("api_key", out.APIKey);
  r.read("base_url", out.BaseURL);
  r.read("model", out.Model);
  r.read("max_tokens", out.MaxTokens);
  r.read("temperature", out.Temperature);
  r.read("support_tool_call", out.SupportToolCall);
  r.read("skip_api_key_validation", out.SkipAPIKeyValidation);
  r.read("enable_reasoning_content", out.EnableReasoningContent);
  r.read("request_timeout_s", out.RequestTimeoutS);
  r.read("context_window", out.ContextWindow);
  // Every key is read before the reader's error is returned.
  return r.error();
}

// Whole temperatures are written as integers ("0", not "0.0") so hand-edited and
// written files look alike; both read back to the same value.
OrderedJson number(double v) {
  // 0.0 is written as 0, while 0.7 stays a double. The 1e15 bound keeps the cast to int64_t in
  // range and exact, and NaN or infinity stay doubles.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) {
    return static_cast<int64_t>(v);
  }
  return v;
}

OrderedJson encodeLLMConfig(const LLMConfig& c) {
  OrderedJson out;
  // These six fields are always written. The rest are written only when set, so a value left at
  // its default is not added to the file.
  out["provider"] = c.Provider;
  out["api_key"] = c.APIKey;
  out["base_url"] = c.BaseURL;
  out["model"] = c.Model;
  out["max_tokens"] = c.MaxTokens;
  out["temperature"] = number(c.Temperature);
  // SupportToolCall is optional: an explicit false is written, but an unset value is not.
  if (c.SupportToolCall) out["support_tool_call"] = *c.SupportToolCall;
  if (c.SkipAPIKeyValidation) out["skip_api_key_validation"] = true;
  if (c.EnableReasoningContent) out["enable_reasoning_content"] = true;
  if (c.RequestTimeoutS != 0) out["request_timeout_s"] = c.RequestTimeoutS;
  if (c.ContextWindow != 0) out["context_window"] = c.ContextWindow;
  return out;
}

Result<AgentConfig> decodeAgentConfig(std::string_view data) {
  auto doc = json::parse(data);
  if (!doc.ok()) return doc.error();

  AgentConfig cfg;
  auto r = detail::fieldReader(*doc, "");
  r.read("active_provider", cfg.ActiveProvider);
  // All top-level keys are read before the error check below. Providers, servers and approvals are
  // held as objects and decoded afterwards.
  const Json* providers = r.object("providers");
  r.read("user_rules", cfg.UserRules);
  const Json* servers = r.object("mcpServers");
  r.read("project_rules_path", cfg.ProjectRulesPath);
  r.read("max_react_steps", cfg.MaxReActSteps);
  r.read("max_tool_result_bytes", cfg.MaxToolResultBytes);
  r.read("enable_agent_logging", cfg.EnableAgentLogging);
  r.read("agent_log_level", cfg.AgentLogLevel);
  r.read("agent_log_file", cfg.AgentLogFile);
  r.read("max_tools", cfg.MaxTools);
  r.read("context_blocks", cfg.ContextBlocks);
  r.read("audit_log", cfg.AuditLog);
  r.read("audit_log_max_bytes", cfg.AuditLogMaxBytes);
  r.read("audit_syslog", cfg.AuditSyslog);
  const Json* approvals = r.object("approvals");
  if (r.error()) return r.error();
  if (approvals) {
    auto a = detail::fieldReader(*approvals, "approvals");
    a.read("allow", cfg.Approvals.Allow);
    a.read("deny", cfg.Approvals.Deny);
    a.read("auto_approve_read_only", cfg.Approvals.AutoApproveReadOnly);
    if (a.error()) return a.error();
  }

  if (providers) {
    for (const auto& [name, value] : providers->items()) {
      LLMConfig llm;
      // Each provider is decoded under its own path, and the first one that fails ends the whole
      // decode.
      if (Error err = decodeLLMConfig(value, detail::pathOf("providers", name), llm)) return err;
      cfg.Providers[name] = std::move(llm);
    }
  }
  if (servers) {
    // decodeMCPServers returns the servers rather than an error, and is given cfg.Warnings to add
    // to.
    cfg.MCPServers = detail::decodeMCPServers(*servers, nullptr, cfg.Warnings);
  }
  return cfg;
}

std::string configFilePath() {
  return fmt::format("/etc/{}/config.json", ConfigDirName);
}

std::string emptyConfigSuggestion(const std::string& path) {
  OrderedJson example;
  example["providers"]["deepseek"]["api_key"] = "your-deepseek-api-key";
  // An empty path falls back to the default location. The example holds a single provider with a
  // placeholder key.
  return fmt::format("Please create config file: {}\n\nMinimal example (using DeepSeek):\n",
                     path.empty() ? configFilePath() : path) +
         json::dump(example, 2) + "\n";
}

// The JSON parser quotes the text around a syntax error, and a mistyped key may be
// exactly that text; the line and column are enough to find it.
std::string withoutQuotedInput(std::string msg) {
  // For "syntax error; last read: 'abc'; expected value", the span from the marker through the
  // closing quote is erased, leaving "syntax error; expected value". When no "'; " follows,
  // everything from the marker on is dropped.
  constexpr std::string_view kLastRead = "; last read: '";
  size_t start = msg.find(kLastRead);
  if (start == std::string::npos) return msg;
  size_t end = msg.find("'; ", start + kLastRead.size());
  end = end == std::string::npos ? msg.size() : end + 1;
  return msg.erase(start, end - start);
}

std::vector<std::string> providerNames(const AgentConfig& config) {
  std::vector<std::string> names;
  for (const auto& entry : config.Providers) names.push_back(entry.first);
  return names;
}

}  // namespace

Error AgentConfig::UnmarshalJSON(std::string_view data) {
  // Decoding into a temporary leaves *this untouched when the text cannot be decoded.
  auto decoded = decodeAgentConfig(data);
  if (!decoded.ok()) return decoded.error();
  // The cached environment info is carried over. Every other field, SourcePath among them, takes
  // the decoded value, which is why LoadConfig sets SourcePath afterwards.
  decoded->environmentInfo = environmentInfo;
  *this = std::move(*decoded);
  return {};
}

std::string AgentConfig::MarshalJSON() const {
  OrderedJson out;
  // active_provider is always written, even when empty. Most other fields appear only when they
  // differ from zero or empty.
  out["active_provider"] = ActiveProvider;
  if (!Providers.empty()) {
    OrderedJson providers = OrderedJson::object();
    for (const auto& [name, llm] : Providers) providers[name] = encodeLLMConfig(llm);
    out["providers"] = std::move(providers);
  }
  if (!UserRules.empty()) out["user_rules"] = UserRules;
  if (!ProjectRulesPath.empty()) out["project_rules_path"] = ProjectRulesPath;
  if (MaxReActSteps != 0) out["max_react_steps"] = MaxReActSteps;
  if (MaxToolResultBytes != 0) out["max_tool_result_bytes"] = MaxToolResultBytes;
  if (EnableAgentLogging) out["enable_agent_logging"] = true;
  if (!AgentLogLevel.empty()) out["agent_log_level"] = AgentLogLevel;
  if (!AgentLogFile.empty()) out["agent_log_file"] = AgentLogFile;
  if (MaxTools != 0) out["max_tools"] = MaxTools;
  if (!AuditLog.empty()) out["audit_log"] = AuditLog;
  if (AuditLogMaxBytes != 0) out["audit_log_max_bytes"] = AuditLogMaxBytes;
  if (AuditSyslog) out["audit_syslog"] = *AuditSyslog;
  // The approvals object is written whole, with all three keys, as soon as any part differs from
  // the default.
  if (Approvals != ApprovalRules{}) {
    out["approvals"] = {{"allow", Approvals.Allow},
                        {"deny", Approvals.Deny},
                        {"auto_approve_read_only", Approvals.AutoApproveReadOnly}};
  }
  if (ContextBlocks) out["context_blocks"] = *ContextBlocks;
  if (!MCPServers.empty()) out["mcpServers"] = detail::encodeMCPServers(MCPServers);
  return json::dump(out);
}

size_t AgentConfig::toolResultLimit() const {
  // Zero or a negative value means the default. Any other value is raised to at least
  // kMinToolResultBytes.
  if (MaxToolResultBytes <= 0) return kDefaultMaxToolResultBytes;
  return static_cast<size_t>(std::max(MaxToolResultBytes, kMinToolResultBytes));
}

int defaultContextWindow(std::string_view provider) {
  // Conservative figures for the models these providers serve by default; a model with
  // a larger window is set per provider with context_window.
  if (provider == ProviderDeepSeek) return 64000;
  if (provider == ProviderOllama) return 8192;
  return kDefaultContextWindow;
}

int AgentConfig::terminalContextBlocks() const {
  // An unset value means kDefaultContextBlocks, and a negative value counts as 0.
  return std::max(ContextBlocks.value_or(kDefaultContextBlocks), 0);
}

int AgentConfig::contextWindow() const {
  ProviderType name = GetActiveProvider();
  auto it = Providers.find(name);
  // A positive context_window on the active provider wins. Otherwise the figure comes from the
  // provider's name, and an empty name gets kDefaultContextWindow.
  if (it != Providers.end() && it->second.ContextWindow > 0) return it->second.ContextWindow;
  return defaultContextWindow(name);
}

ProviderType AgentConfig::GetActiveProvider() const {
  // Without active_provider, a single configured provider is the active one. With none or several,
  // the result is empty.
  if (!ActiveProvider.empty()) return ActiveProvider;
  if (Providers.size() == 1) return Providers.begin()->first;
  return {};
}

Result<LLMConfig> AgentConfig::GetActiveConfig() const {
  ProviderType name = GetActiveProvider();
  if (name.empty()) return Error("no active_provider specified and multiple providers configured");
  auto it = Providers.find(name);
  if (it == Providers.end()) return Error("no configuration found for provider: " + name);
  // Returns a copy of the provider's settings.
  return it->second;
}

Result<std::string> AgentConfig::LoadProjectRules() const {
  // No configured path and a missing file both give empty rules, not an error. Other read failures
  // are wrapped.
  if (ProjectRulesPath.empty()) return std::string();
  bool missing = false;
  auto content = detail::readFile(ProjectRulesPath, &missing);
  if (content.ok()) return content;
  if (missing) return std::string();
  return wrap("failed to read project rules", content.error());
}

std::string AgentConfig::GetLogFilePath() const {
  // AgentLogFile is ignored while logging is off.
  return EnableAgentLogging ? AgentLogFile : std::string();
}

std::string AgentConfig::GetLogLevel() const {
  return AgentLogLevel.empty() ? std::string("info") : AgentLogLevel;
}

std::shared_ptr<const EnvironmentInfo> AgentConfig::GetEnvironmentInfo() {
  // Computed on first use and then cached; copies of the config made afterwards share the same
  // object.
  if (!environmentInfo) {
    environmentInfo = std::make_shared<const EnvironmentInfo>(config::GetEnvironmentInfo());
  }
  return environmentInfo;
}

Result<AgentConfig> LoadConfig(const std::string& path) {
  bool missing = false;
  auto data = detail::readFile(path, &missing);
  if (!data.ok()) {
    // A missing file is not an error here. Defaults are returned with SourceMissing set, and
    // ValidateConfig reports the missing file when no provider is configured.
    if (missing) {
      AgentConfig cfg = DefaultConfig();
      cfg.SourcePath = path;
      cfg.SourceMissing = true;
      return cfg;
    }
    return Error::ofWrapping<ConfigFileError>(
        data.error(),
        fmt::format("failed to read config file {}: {}", path, data.error().message()), path);
  }
  AgentConfig cfg;
  if (Error err = cfg.UnmarshalJSON(*data)) {
    // The parser's quoted text around the error is removed before the message is wrapped with the
    // path.
    Error cause(withoutQuotedInput(err.message()));
    return Error::ofWrapping<ConfigFileError>(
        cause, fmt::format("failed to parse config file {}: {}", path, cause.message()), path);
  }
  cfg.SourcePath = path;
  // Called for its caching, so the environment is gathered at load time rather than on first use.
  cfg.GetEnvironmentInfo();
  return cfg;
}

AgentConfig DefaultConfig() {
  AgentConfig cfg;
  // Only the ReAct step limit is set beyond AgentConfig's own defaults.
  cfg.MaxReActSteps = kDefaultMaxReActSteps;
  cfg.GetEnvironmentInfo();
  return cfg;
}

std::string getDefaultConfigPath() {
  return configFilePath();
}

std::string GetDefaultLogPath() {
  return "/tmp/tovi-agent-debug.log";
}

Error ValidateName(std::string_view name) {
  if (name.empty()) return Error("name cannot be empty");
  // Each byte must be an ASCII letter, a digit, '_' or '-'. "my-server" passes, "my.server" fails
  // on '.', and any non-ASCII byte fails.
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) {
      return Error(fmt::format("name {} contains invalid characters (must match ^[a-zA-Z0-9_-]+$)",
                               quote(name)));
    }
  }
  return {};
}

Error ValidateConfig(const AgentConfig* config) {
  if (!config) {
    return newConfigError(ErrCodeInvalidConfig, "Configuration is empty", "", "",
                          emptyConfigSuggestion({}));
  }
  const std::string& path = config->SourcePath;
  // A missing file with no providers gets the same suggestion as an empty configuration, naming
  // the path that was looked for.
  if (config->SourceMissing && config->Providers.empty()) {
    return newConfigError(ErrCodeInvalidConfig, fmt::format("Config file {} does not exist", path),
                          "", "", emptyConfigSuggestion(path));
  }
  ProviderType provider = config->ActiveProvider;
  // Without active_provider, exactly one provider must be configured; that provider is then used
  // as if it had been named.
  if (provider.empty()) {
    if (config->Providers.empty()) {
      return newConfigError(
          ErrCodeInvalidConfig, "No provider configured", "", "",
          fmt::format("Please add at least one provider configuration to the config file: {}",
                      path.empty() ? configFilePath() : path));
    }
    if (config->Providers.size() > 1) {
      return newConfigError(ErrCodeInvalidConfig,
                            "Multiple providers configured but active_provider not specified", "",
                            "",
                            "Please set \"active_provider\" field in config file, or keep only "
                            "one provider");
    }
    provider = config->Providers.begin()->first;
  }
  auto it = config->Providers.find(provider);
  if (it == config->Providers.end()) {
    // The error lists the names of the configured providers.
    return NewProviderNotConfiguredError(provider, path, providerNames(*config));
  }
  // A local server that needs no key (ollama, or any entry that says so) is usable as is.
  const LLMConfig& llm = it->second;
  if (provider == ProviderOllama || !llm.APIKey.empty() || llm.SkipAPIKeyValidation) return {};
  return NewAPIKeyMissingError(provider, path);
}

int LLMConfig::requestTimeoutSeconds() const {
  // Zero or a negative value falls back to kDefaultRequestTimeoutS.
  return RequestTimeoutS > 0 ? RequestTimeoutS : kDefaultRequestTimeoutS;
}

}  // namespace tovi::config
