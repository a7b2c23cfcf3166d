#include "agent/agent.h"

#include <fmt/format.h>

#include "agent/callback/callback.h"
#include "agent/init_context.h"
#include "agent/log.h"
#include "agent/prompt/builder.h"
#include "llm/factory.h"
#include "llm/tool_executor.h"

namespace tovi::agent {

namespace detail {

logger::ModuleLogger& log() {
  static logger::ModuleLogger l("agent", true);
  return l;
}

}  // namespace detail

using detail::log;

void SetLogger(const logger::Logger& base) {
  log().Set(base);
}

void initContext::addWarning(std::string component, std::string name, std::string message,
                             bool isError) {
  if (isError) {
    log().Error("[{}/{}] {}", component, name, message);
  } else {
    log().Warn("[{}/{}] {}", component, name, message);
  }
  warnings.push_back(
      InitWarning{std::move(component), std::move(name), std::move(message), isError});
}

namespace {

constexpr auto kAssemblyTimeout = std::chrono::seconds(10);

std::string subAgentFilePath() {
  return std::string("/etc") + "/" + "tovi_agent" + "/" + "subagents.json";
}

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

Result<std::shared_ptr<llm::LLMExecutor>> initLLMExecutor(
    initContext& ic, const std::shared_ptr<tools::Registry>& registry) {
  auto systemPrompt = prompt::Builder(&ic.config, registry.get()).Build();
  if (!systemPrompt.ok()) return wrap("failed to build system prompt", systemPrompt.error());
  auto client = llm::NewClientFromAgentConfig(&ic.config, *systemPrompt);
  if (!client.ok()) return wrap("failed to create LLM client", client.error());
  std::shared_ptr<llm::LLMExecutor> ex =
      llm::NewToolExecutor(*client, std::make_shared<OwningRegistryAdapter>(registry),
                           *systemPrompt, llm::ToolExecutorConfig{});
  return ex;
}

// The loop's events reach the interface as they would through a tool's stream
// callback: turned into tool-stream events and parsed back.
tools::ToolStreamCallback wrapLegacyCallback(const executor::StreamCallback& callback) {
  return executor::wrapStreamCallback(callback);
}

// Holds the agent's one-request-at-a-time claim for the length of an operation.
class Claim {
 public:
  explicit Claim(std::atomic<bool>& busy) : busy_(busy) {
    bool expected = false;
    held_ = busy_.compare_exchange_strong(expected, true);
  }
  ~Claim() {
    if (held_) busy_.store(false);
  }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
  bool held() const { return held_; }

 private:
  std::atomic<bool>& busy_;
  bool held_ = false;
};

}  // namespace

Result<std::unique_ptr<VavedAviAgent>> NewVavedAviAgent(const std::string& configPath) {
  auto loaded = config::LoadConfig(configPath);
  if (!loaded.ok()) return wrap("failed to load config", loaded.error());
  log().Debug("VavedAviAgent initialization started");

  initContext ic{std::move(*loaded), configPath, subAgentFilePath(), {}};

  auto registry = std::shared_ptr<tools::Registry>(tools::NewRegistry());
  tools::RegisterAllTools(*registry);

  // Bounds starting MCP servers and building sub-agents; servers that started keep
  // running after assembly ends.
  Context assembly = Context::withTimeout(Context::background(), kAssemblyTimeout);
  // The MCP servers (initMCPManager(assembly, ic, *registry)) and the sub-agents
  // (initSubAgents, same arguments) join the registry here, before the prompt and the
  // tool declarations are built from it; their problems go to ic.addWarning.

  auto llmExecutor = initLLMExecutor(ic, registry);
  if (!llmExecutor.ok()) {
    assembly.cancel();
    return llmExecutor.error();
  }

  int maxSteps = ic.config.MaxReActSteps > 0 ? ic.config.MaxReActSteps : executor::kDefaultMaxSteps;
  std::shared_ptr<executor::ReActExecutor> loop =
      executor::NewReActExecutor(*llmExecutor, registry, maxSteps);
  auto agent = std::make_unique<VavedAviAgent>(std::move(ic.config), registry, std::move(loop),
                                               std::move(ic.warnings));
  assembly.cancel();
  return agent;
}

VavedAviAgent::VavedAviAgent(config::AgentConfig config, std::shared_ptr<tools::Registry> registry,
                             std::shared_ptr<executor::ReActExecutor> loop,
                             std::vector<InitWarning> warnings)
    : config_(std::move(config)),
      toolRegistry_(std::move(registry)),
      executor_(loop),
      reactExecutor_(std::move(loop)),
      initWarnings_(std::move(warnings)) {}

VavedAviAgent::~VavedAviAgent() = default;

Result<std::string> VavedAviAgent::SendMessageStream(const Context& ctx, const std::string& message,
                                                     const StreamCallback& callback) {
  Claim claim(busy_);
  if (!claim.held()) return tovi::Error(std::string(kRequestRunning));
  if (!executor_) return tovi::Error("agent has no reasoning loop");
  executor::StreamCallback wrapped;
  if (callback) {
    wrapped =
        callback::WrapToolStreamCallback(wrapLegacyCallback(callback), tools::Params::object());
  }
  return executor_->ExecuteStream(ctx, message, wrapped);
}

tovi::Error VavedAviAgent::ClearHistory() {
  Claim claim(busy_);
  if (!claim.held()) return tovi::Error(std::string(kRequestRunning));
  if (executor_) executor_->ClearHistory();
  return {};
}

tovi::Error VavedAviAgent::SetHistory(const std::vector<llm::Content>& history) {
  Claim claim(busy_);
  if (!claim.held()) return tovi::Error(std::string(kRequestRunning));
  if (!executor_) return {};
  auto client = executor_->GetClient();
  if (!client) return {};
  client->SetHistory(history);
  log().Debug("Restored {} messages to agent history", history.size());
  return {};
}

std::vector<llm::Content> VavedAviAgent::GetHistory(bool curated) const {
  if (!executor_) return {};
  return executor_->GetHistory(curated);
}

void VavedAviAgent::SetConfirmationHandler(std::shared_ptr<AsyncConfirmationHandler> handler) {
  if (!handler || !reactExecutor_) return;
  confirmationHandler_ = handler;
  // Sub-agent tools join the policy's SubAgentTools here, and every sub-agent's own loop
  // gets the same two functions over its private registry, once sub-agents exist.
  auto confirmable = std::make_shared<ConfirmableToolExecutor>(toolRegistry_, handler);
  reactExecutor_->SetToolExecutor([confirmable](const Context& ctx, const tools::ToolCall& call,
                                                int step) -> Result<std::string> {
    auto r = confirmable->Execute(ctx, call, step);
    if (!r.Error.empty()) return tovi::Error(r.Error);
    return r.Content;
  });
  reactExecutor_->SetToolStreamExecutor(
      [confirmable](const Context& ctx, const tools::ToolCall& call, int step,
                    const executor::StreamCallback& cb) -> Result<std::string> {
        auto r = confirmable->ExecuteStream(ctx, call, step, executor::wrapStreamCallback(cb));
        if (!r.Error.empty()) return tovi::Error(r.Error);
        return r.Content;
      });
  log().Info("Confirmation handler enabled for tool execution (including sub-agents)");
}

tovi::Error VavedAviAgent::Close() {
  // Stops the MCP servers once the agent starts them.
  return {};
}

std::string VavedAviAgent::ProviderName() const {
  return config_.GetActiveProvider();
}

std::string VavedAviAgent::ModelName() const {
  auto active = config_.GetActiveConfig();
  return active.ok() ? active->Model : std::string();
}

std::vector<std::string> VavedAviAgent::ToolNames() const {
  std::vector<std::string> names;
  for (const auto& t : toolRegistry_->List()) names.push_back(t->Name);
  return names;
}

std::vector<std::string> VavedAviAgent::MCPServerNames() const {
  return {};
}

Result<std::vector<std::string>> VavedAviAgent::MCPToolNames(const Context&) const {
  return std::vector<std::string>{};
}

std::vector<std::string> VavedAviAgent::SubAgentNames() const {
  return {};
}

std::vector<std::string> VavedAviAgent::SubAgentToolNames() const {
  return {};
}

}  // namespace tovi::agent
