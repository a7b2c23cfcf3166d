/*
 * Assembles the agent from a config file and runs its requests one at a time. NewVavedAviAgent
 * loads the config, builds a tool registry whose tools share one working directory, starts MCP
 * servers and sub-agents under a ten-second assembly deadline, then builds the system prompt, the
 * model client, the context keeper and the ReAct loop and hands them to a VavedAviAgent. Requests,
 * history changes, compaction and adopting servers take the busy_ flag through Claim and return
 * kRequestRunning when another holds it. Before each request, servers that finished starting join
 * their registries, and the directory and terminal snapshot are put into the system prompt. Close,
 * also run by the destructor, stops the main and the sub-agents' MCP servers.
 */
#include "agent/agent.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "agent/init_context.h"
#include "agent/log.h"
#include "agent/prompt/builder.h"
#include "agent/prompt/terminal_context.h"
#include "llm/factory.h"
#include "llm/tool_executor.h"

namespace tovi::agent {

using detail::moduleLog;

void SetLogger(const logger::Logger& base) {
  moduleLog.set(base);
}

// Logs at error or warn level with a [component/name] prefix and also keeps the warning; the list
// is moved into the agent at the end of assembly, so problems can be shown after startup.
void initContext::addWarning(std::string component, std::string name, std::string message,
                             bool isError) {
  if (isError) {
    moduleLog.Error("[{}/{}] {}", component, name, message);
  } else {
    moduleLog.Warn("[{}/{}] {}", component, name, message);
  }
  warnings.push_back(
      InitWarning{std::move(component), std::move(name), std::move(message), isError});
}

namespace {

// Deadline of the assembly context that MCP start and sub-agent building share; the context is
// cancelled once the agent is built or the model setup fails.
constexpr auto kAssemblyTimeout = std::chrono::seconds(10);

// Default sub-agent file, used when AssemblyOptions gives no path.
std::string subAgentFilePath() {
  return std::string("/etc") + "/" + "tovi_agent" + "/" + "subagents.json";
}

// The executor that talks to the model and the prompt parts it was built from; the parts are kept
// so the prompt can be rendered again for a new directory, terminal section or tool set.
struct LLMSetup {
  std::shared_ptr<llm::ToolExecutor> executor;
  prompt::SystemPrompt prompt;
};

// Renders the prompt from the registry as it stands, so MCP and sub-agent tools must be registered
// before this call; each failure is wrapped with the step that failed, and tool results are capped
// at the config's toolResultLimit.
Result<LLMSetup> initLLMExecutor(initContext& ic, const std::shared_ptr<tools::Registry>& registry) {
  auto parts = prompt::Builder(&ic.config, registry.get()).buildParts();
  if (!parts.ok()) return wrap("failed to build system prompt", parts.error());
  std::string systemPrompt = parts->Render();
  auto client = llm::NewClientFromAgentConfig(&ic.config, systemPrompt);
  if (!client.ok()) return wrap("failed to create LLM client", client.error());
  llm::ToolExecutorConfig settings;
  settings.MaxToolResultBytes = ic.config.toolResultLimit();
  std::shared_ptr<llm::ToolExecutor> ex = llm::NewToolExecutor(
      *client, std::make_shared<OwningRegistryAdapter>(registry), systemPrompt, settings);
  return LLMSetup{std::move(ex), std::move(*parts)};
}

// Holds the agent's one-request-at-a-time claim for the length of an operation.
class Claim {
 public:
  // compare_exchange_strong sets busy_ only if it was false, so of two callers racing, one holds
  // the claim and the other sees held() false and must not go on.
  explicit Claim(std::atomic<bool>& busy) : busy_(busy) {
    bool expected = false;
    held_ = busy_.compare_exchange_strong(expected, true);
  }
  // Only the holder clears the flag, so a failed claim never releases the request that is running.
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
  return NewVavedAviAgent(configPath, AssemblyOptions{});
}

Result<std::unique_ptr<VavedAviAgent>> NewVavedAviAgent(const std::string& configPath,
                                                        const AssemblyOptions& options) {
  // A config that fails to load returns here, before any server starts, so nothing needs stopping.
  auto loaded = config::LoadConfig(configPath);
  if (!loaded.ok()) return wrap("failed to load config", loaded.error());
  moduleLog.Debug("VavedAviAgent initialization started");

  initContext ic;
  ic.config = std::move(*loaded);
  ic.configPath = configPath;
  // An empty path in the options selects the fixed default file.
  ic.subAgentPath = options.subAgentPath.empty() ? subAgentFilePath() : options.subAgentPath;
  ic.mcpStartTimeout = options.mcpStartTimeout;

  auto registry = std::shared_ptr<tools::Registry>(tools::NewRegistry());
  // Shared by every tool, so sub-agents, which borrow the main agent's tools, work in
  // the same directory as the request that called them.
  auto workDir = std::make_shared<tools::WorkDir>();
  tools::RegisterAllTools(*registry, workDir);
  // The same history backs the terminal output tool and, through describeTerminal, the terminal
  // section of the system prompt.
  auto terminal = std::make_shared<tools::TerminalHistory>();
  registry->Register(tools::terminalOutputTool(terminal));

  // Bounds starting MCP servers and building sub-agents; servers that started keep
  // running after assembly ends.
  Context assembly = Context::withTimeout(Context::background(), kAssemblyTimeout);
  // Both join the registry before the prompt and the tool declarations are built from it.
  std::shared_ptr<mcp::MCPManager> mcpManager = initMCPManager(assembly, ic, registry);
  std::shared_ptr<subagent::Manager> subAgents = initSubAgents(assembly, ic, *registry);

  auto llmExecutor = initLLMExecutor(ic, registry);
  if (!llmExecutor.ok()) {
    // Signals work still bound to the assembly context to stop before the servers that did start
    // are stopped.
    assembly.cancel();
    // No agent will own these servers, so nothing else would ever stop them.
    Error ignored = mcpManager->StopAll();
    (void)ignored;
    // Each sub-agent's MCP manager is separate from the main one and is stopped on its own.
    for (const auto& m : ic.subAgentMCP) {
      Error alsoIgnored = m->StopAll();
      (void)alsoIgnored;
    }
    return llmExecutor.error();
  }

  // A non-positive MaxReActSteps selects the default; for example 0 gives
  // executor::kDefaultMaxSteps.
  int maxSteps = ic.config.MaxReActSteps > 0 ? ic.config.MaxReActSteps : executor::kDefaultMaxSteps;
  // Summaries come from a client of their own, so they never enter the conversation.
  auto summarizer = llm::NewClientFromAgentConfig(&ic.config, "");
  // If the summarizer client cannot be made, the keeper gets nullptr in its place and the agent is
  // still built.
  auto keeper = std::make_shared<ContextKeeper>(
      llmExecutor->executor, summarizer.ok() ? *summarizer : nullptr, ic.config.contextWindow());
  std::shared_ptr<executor::ReActExecutor> loop =
      executor::NewReActExecutor(keeper, registry, maxSteps);
  // From here the agent owns the servers, and its destructor stops them through Close.
  auto agent = std::make_unique<VavedAviAgent>(std::move(ic.config), registry, std::move(loop),
                                               std::move(ic.warnings), std::move(mcpManager),
                                               std::move(ic.subAgentMCP), std::move(subAgents));
  // The working directory, prompt parts and executor go together so followDirectory can move the
  // tools and the prompt in one step.
  agent->setDirectoryFollowers(VavedAviAgent::DirectoryFollowers{
      std::move(workDir), std::move(llmExecutor->prompt), llmExecutor->executor});
  agent->setMcpStartup(std::move(ic.mcpStartup));
  agent->setTerminalHistory(std::move(terminal));
  agent->setContextKeeper(std::move(keeper));
  // Servers that started keep running; only work still tied to the assembly deadline is ended.
  assembly.cancel();
  return agent;
}

// executor_ gets a copy of loop and reactExecutor_ the moved pointer, so both name one loop;
// members start in declaration order, so the copy sees a non-null loop only if executor_ is
// declared first.
VavedAviAgent::VavedAviAgent(config::AgentConfig config, std::shared_ptr<tools::Registry> registry,
                             std::shared_ptr<executor::ReActExecutor> loop,
                             std::vector<InitWarning> warnings)
    : config_(std::move(config)),
      toolRegistry_(std::move(registry)),
      executor_(loop),
      reactExecutor_(std::move(loop)),
      initWarnings_(std::move(warnings)) {}

// Delegates to the four-argument constructor, then takes the main MCP manager and the sub-agents'
// managers, which Close stops, and the sub-agent manager used for listing and confirmation.
VavedAviAgent::VavedAviAgent(config::AgentConfig config, std::shared_ptr<tools::Registry> registry,
                             std::shared_ptr<executor::ReActExecutor> loop,
                             std::vector<InitWarning> warnings,
                             std::shared_ptr<mcp::MCPManager> mcpManager,
                             std::vector<std::shared_ptr<mcp::MCPManager>> subAgentMCP,
                             std::shared_ptr<subagent::Manager> subAgentManager)
    : VavedAviAgent(std::move(config), std::move(registry), std::move(loop), std::move(warnings)) {
  mcpManager_ = std::move(mcpManager);
  subAgentMCP_ = std::move(subAgentMCP);
  subAgentManager_ = std::move(subAgentManager);
}

VavedAviAgent::~VavedAviAgent() {
  // The servers' start threads report to this agent's record; none may outlive it.
  tovi::Error ignored = Close();
  (void)ignored;
}

void VavedAviAgent::setMcpStartup(std::shared_ptr<MCPStartup> startup) {
  mcpStartup_ = std::move(startup);
}

void VavedAviAgent::setMcpEventListener(MCPEventCallback listener) {
  if (mcpStartup_) mcpStartup_->setListener(std::move(listener));
}

// Zero when no startup record was set.
size_t VavedAviAgent::mcpServersStarting() const {
  return mcpStartup_ ? mcpStartup_->starting() : 0;
}

// Adopts servers only when no request holds busy_; while one runs it returns kRequestRunning and
// the ready servers wait for the next call or request.
tovi::Error VavedAviAgent::adoptReadyMcpServers() {
  Claim claim(busy_);
  if (!claim.held()) return tovi::Error(std::string(kRequestRunning));
  adoptReadyServers();
  return {};
}

// Only between requests: the registries and the prompt are read without a lock while a
// request runs, so a request sees all of a server's tools or none of them.
void VavedAviAgent::adoptReadyServers() {
  if (!mcpStartup_) return;
  std::vector<MCPStartup::Ready> ready = mcpStartup_->takeReady();
  if (ready.empty()) return;
  bool mainChanged = false;
  std::vector<std::pair<std::string, std::string>> warnings;  // owner, text
  {
    // Registries are changed under registryMu_, which toolNames and subAgentToolNames also take;
    // warnings are collected here and passed on after the lock is released.
    std::lock_guard lock(registryMu_);
    for (const auto& r : ready) {
      // Each ready batch carries its own registry, tool limit and server list, so sub-agent
      // servers fill the sub-agent's registry rather than the main one.
      mcp::Registration reg = r.manager->registerTools(*r.registry, r.limit, r.servers);
      for (const auto& w : reg.warnings) {
        warnings.emplace_back(r.owner, fmt::format("{} (check {})", w, r.check));
      }
      if (reg.registered > 0) {
        moduleLog.Debug("MCP tools added{}: {}", r.owner.empty() ? "" : " for " + r.owner,
                    reg.registered);
        // Only tools added to the main registry call for a new main prompt; sub-agent registries
        // do not.
        if (r.registry == toolRegistry_) mainChanged = true;
      }
    }
  }
  for (const auto& [owner, text] : warnings) mcpStartup_->warn(owner, text);
  // The system prompt lists the tools.
  if (!mainChanged || !followers_.llm) return;
  // If building fails, the old prompt parts stay and the model keeps the earlier tool list
  // although the new tools are registered.
  auto parts = prompt::Builder(&config_, toolRegistry_.get()).buildParts();
  if (!parts.ok()) {
    moduleLog.Warn("System prompt not rebuilt for the new MCP tools: {}", parts.error().message());
    return;
  }
  followers_.prompt = std::move(*parts);
  // renderPrompt adds the current directory and terminal section, so the new prompt keeps both.
  followers_.llm->setSystemPrompt(renderPrompt());
}

// Every setSystemPrompt call in this file goes through here, so tool list, directory and terminal
// section always arrive together; the section is added on its own line only when non-empty.
std::string VavedAviAgent::renderPrompt() const {
  std::string text = followers_.prompt.Render(promptDir_);
  if (!terminalSection_.empty()) text += "\n" + terminalSection_;
  return text;
}

void VavedAviAgent::setTerminalHistory(std::shared_ptr<tools::TerminalHistory> history) {
  terminalHistory_ = std::move(history);
}

void VavedAviAgent::setContextKeeper(std::shared_ptr<ContextKeeper> keeper) {
  keeper_ = std::move(keeper);
}

// The snapshot published when the request started is the one the whole request sees.
void VavedAviAgent::describeTerminal() {
  std::string section;
  if (terminalHistory_) {
    section = prompt::formatTerminalContext(*terminalHistory_->snapshot(),
                                            config_.terminalContextBlocks());
  }
  // An unchanged section skips setSystemPrompt; with no history the section is empty, so an
  // earlier section is cleared and a never-set one stays unsent.
  if (section == terminalSection_ || !followers_.llm) return;
  terminalSection_ = std::move(section);
  followers_.llm->setSystemPrompt(renderPrompt());
}

void VavedAviAgent::setDirectoryFollowers(DirectoryFollowers followers) {
  followers_ = std::move(followers);
  // promptDir_ starts at the directory the prompt was built for, so followDirectory re-sends the
  // prompt only on a real change.
  if (followers_.prompt.environment) promptDir_ = followers_.prompt.environment->WorkingDir;
}

void VavedAviAgent::followDirectory(const std::string& workDir) {
  // An empty workDir leaves both the tools' directory and the prompt as they were.
  if (workDir.empty()) return;
  // The tools' directory is set on every call, but the prompt is re-sent only when workDir differs
  // from promptDir_; for example /home twice sends it at most once.
  if (followers_.tools) followers_.tools->set(workDir);
  if (followers_.llm && followers_.prompt.environment && workDir != promptDir_) {
    promptDir_ = workDir;
    followers_.llm->setSystemPrompt(renderPrompt());
    moduleLog.Debug("Current directory for requests: {}", workDir);
  }
}

Result<SharedText> VavedAviAgent::SendMessageStream(const Context& ctx, const std::string& message,
                                                    const StreamCallback& callback,
                                                    const std::string& workDir) {
  // The claim lasts until return, so a second message, ClearHistory, SetHistory or compaction
  // during the stream gets kRequestRunning.
  Claim claim(busy_);
  if (!claim.held()) return tovi::Error(std::string(kRequestRunning));
  if (!executor_) return tovi::Error("agent has no reasoning loop");
  // Each of these three steps may replace the system prompt; all run before ExecuteStream, so the
  // whole request sees one prompt and one tool set.
  adoptReadyServers();
  followDirectory(workDir);
  describeTerminal();
  if (keeper_) {
    // The lambda holds callback by reference, so it is cleared right after the loop returns,
    // before callback can go out of scope.
    keeper_->setNotify([&callback](const std::string& text) {
      if (callback) (void)callback(tools::events::Notice{{0, {}}, text});
    });
  }
  auto answer = executor_->ExecuteStream(ctx, message, callback);
  if (keeper_) keeper_->setNotify(nullptr);
  // The loop stops quietly on a cancel; the request's last event says why it ended.
  if (!answer.ok() && ctx.done() && callback) {
    (void)callback(tools::events::Cancelled{{0, {}}, answer.error()});
  }
  return answer;
}

tovi::Error VavedAviAgent::ClearHistory() {
  Claim claim(busy_);
  if (!claim.held()) return tovi::Error(std::string(kRequestRunning));
  // Without a loop there is nothing to clear, and the call still succeeds.
  if (executor_) executor_->ClearHistory();
  return {};
}

tovi::Error VavedAviAgent::SetHistory(const std::vector<llm::Content>& history) {
  Claim claim(busy_);
  if (!claim.held()) return tovi::Error(std::string(kRequestRunning));
  if (!executor_) return {};
  // The history goes to the keeper when there is one, otherwise straight to the loop's client;
  // with neither, the call succeeds without effect.
  if (keeper_) {
    keeper_->SetHistory(history);
    moduleLog.Debug("Restored {} messages to agent history", history.size());
    return {};
  }
  auto client = executor_->GetClient();
  if (!client) return {};
  client->SetHistory(history);
  moduleLog.Debug("Restored {} messages to agent history", history.size());
  return {};
}

Result<std::string> VavedAviAgent::compactConversation(const Context& ctx,
                                                       const StreamCallback& callback) {
  Claim claim(busy_);
  if (!claim.held()) return tovi::Error(std::string(kRequestRunning));
  if (!keeper_) return tovi::Error("this agent cannot compact its conversation");
  // A failure under a cancelled context is reported to callback as Cancelled, as in
  // SendMessageStream; other errors go back only to the caller.
  auto done = keeper_->compact(ctx);
  if (!done.ok()) {
    if (ctx.done() && callback) (void)callback(tools::events::Cancelled{{0, {}}, done.error()});
    return done.error();
  }
  // The text comes from the result's describe, given the keeper's window size in tokens.
  return done->describe(keeper_->windowTokens());
}

// Takes no claim, so it can be read while a request runs; curated is passed to the loop unchanged.
std::vector<llm::Content> VavedAviAgent::GetHistory(bool curated) const {
  if (!executor_) return {};
  return executor_->GetHistory(curated);
}

void VavedAviAgent::SetConfirmationHandler(std::shared_ptr<AsyncConfirmationHandler> handler) {
  // A null handler or an agent without a loop leaves the executors as they were.
  if (!handler || !reactExecutor_) return;
  confirmationHandler_ = handler;
  // Calling a sub-agent needs no approval; the tools it calls in its own loop do, through
  // the same handler over its private registry.
  // The loop owns the functions, so they may ask it where the running call stands.
  auto install = [&handler](auto& loop, std::shared_ptr<const tools::Registry> registry) {
    // One ConfirmableToolExecutor per loop, over that loop's own registry, so each loop's calls
    // are checked against its own tools.
    auto confirmable = std::make_shared<ConfirmableToolExecutor>(std::move(registry), handler);
    auto* owner = &loop;
    loop.SetToolExecutor([confirmable, owner](const Context& ctx, const tools::ToolCall& call,
                                              int step) -> Result<std::string> {
      auto r = confirmable->Execute(ctx, call, step, owner->currentCallPosition());
      // A non-empty Error in the result becomes an error Result; otherwise its Content is the tool
      // output.
      if (!r.Error.empty()) return tovi::Error(r.Error);
      return r.Content;
    });
    loop.SetToolStreamExecutor(
        [confirmable, owner](const Context& ctx, const tools::ToolCall& call, int step,
                             const executor::StreamCallback& cb) -> Result<std::string> {
          auto r = confirmable->ExecuteStream(ctx, call, step, cb, owner->currentCallPosition());
          if (!r.Error.empty()) return tovi::Error(r.Error);
          return r.Content;
        });
  };
  if (subAgentManager_) {
    for (const auto& name : subAgentManager_->GetNames()) handler->policy().AddSubAgentTool(name);
    for (const auto& sa : subAgentManager_->List()) install(*sa, sa->GetToolRegistry());
  }
  // The main loop's registry is the shared object that later adoptions add to, so adopted MCP
  // tools go through the same handler.
  install(*reactExecutor_, toolRegistry_);
  moduleLog.Info("Confirmation handler enabled for tool execution (including sub-agents)");
}

// Sub-agent servers are stopped first, each failure only logged; just the main manager's result is
// returned, and the destructor calls this too, so it may run more than once.
tovi::Error VavedAviAgent::Close() {
  for (const auto& m : subAgentMCP_) {
    if (tovi::Error err = m->StopAll()) {
      moduleLog.Warn("Stopping sub-agent MCP servers failed: {}", err.message());
    }
  }
  if (!mcpManager_) return {};
  return mcpManager_->StopAll();
}

std::string VavedAviAgent::providerName() const {
  return config_.GetActiveProvider();
}

std::string VavedAviAgent::modelName() const {
  auto active = config_.GetActiveConfig();
  // Empty when the active config cannot be read.
  return active.ok() ? active->Model : std::string();
}

std::vector<std::string> VavedAviAgent::toolNames() const {
  // Locked against adoptReadyServers adding tools while the list is read.
  std::lock_guard lock(registryMu_);
  std::vector<std::string> names;
  for (const auto& t : toolRegistry_->List()) names.push_back(t->Name);
  return names;
}

std::vector<std::string> VavedAviAgent::mcpServerNames() const {
  if (!mcpStartup_) return {};
  auto names = mcpStartup_->serverNames();
  std::sort(names.begin(), names.end());
  return names;
}

Result<std::vector<std::string>> VavedAviAgent::mcpToolNames(const Context& ctx) const {
  std::vector<std::string> names;
  // No main manager gives an empty list, not an error; a failure to list tools is returned as is.
  if (!mcpManager_) return names;
  auto listed = mcpManager_->GetTools(ctx);
  if (!listed.ok()) return listed.error();
  for (const auto& t : *listed) names.push_back(t.Name);
  return names;
}

std::vector<std::string> VavedAviAgent::subAgentNames() const {
  if (!subAgentManager_) return {};
  auto names = subAgentManager_->GetNames();
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> VavedAviAgent::subAgentToolNames() const {
  if (!subAgentManager_) return {};
  std::lock_guard lock(registryMu_);
  // A set, so a tool shared by several sub-agents is listed once, in sorted order.
  std::set<std::string> names;
  for (const auto& sa : subAgentManager_->List()) {
    for (const auto& t : sa->GetTools()) names.insert(t->Name);
  }
  return {names.begin(), names.end()};
}

}  // namespace tovi::agent
