/*
 * Runs a configured sub-agent as one ReAct loop over its own tool registry. The loop gets either
 * the caller's registry or one built from named tools of a parent. Execute checks the input's
 * required fields, turns the input into a text query after the definition's prompt, runs the loop,
 * and checks the answer. Each sub-agent allows one run at a time, guarded by a flag under its
 * mutex. Manager keeps sub-agents by unique name and registers each one as a tool whose handlers
 * call it.
 */
#include "agent/subagent/subagent.h"

#include <fmt/format.h>

#include <mutex>


namespace tovi::subagent {

namespace {

logger::ModuleLogger moduleLog{"subagent"};

// "<sentinel>: <detail>" with the sentinel kept in the chain for tovi::is.
Error withDetail(const Error& sentinel, const std::string& detail) {
  // The message reads, for example, "sub-agent is already running: disk".
  return Error::ofWrapping<ErrorInfo>(sentinel, sentinel.message() + ": " + detail);
}

// A value in its plain text form: strings without quotes, everything else as JSON.
std::string plainText(const tools::Params& v) {
  if (v.is_string()) return v.get<std::string>();
  // Any value that is not a string is dumped as compact JSON, and invalid UTF-8 is replaced rather
  // than raising an error.
  return v.dump(-1, ' ', false, tools::Params::error_handler_t::replace);
}

// Clears the running flag on every way out of a run.
class RunningGuard {
 public:
  // The flag is cleared in the destructor under the exclusive lock, so every return from
  // ExecuteStream ends the run.
  RunningGuard(std::shared_mutex& mu, bool& flag) : mu_(mu), flag_(flag) {}
  ~RunningGuard() {
    std::unique_lock lock(mu_);
    flag_ = false;
  }
  RunningGuard(const RunningGuard&) = delete;
  RunningGuard& operator=(const RunningGuard&) = delete;

 private:
  std::shared_mutex& mu_;
  bool& flag_;
};

}  // namespace

void SetLogger(const logger::Logger& base) {
  moduleLog.set(base);
}

int Definition::GetMaxSteps() const {
  // Any value below 1, including 0 when unset, means 5 steps.
  return MaxSteps < 1 ? 5 : MaxSteps;
}

// Each function builds its Error on the first call and returns that same object afterwards. The
// heap object is never deleted, so it stays valid during static destruction.
#define TOVI_SUBAGENT_ERROR(fn, text)        \
  const Error& fn() {                        \
    static const Error* e = new Error(text); \
    return *e;                               \
  }
TOVI_SUBAGENT_ERROR(errNilDefinition, "sub-agent definition cannot be nil")
TOVI_SUBAGENT_ERROR(errNilExecutor, "executor cannot be nil")
TOVI_SUBAGENT_ERROR(errNoRegistry, "either ParentRegistry or CustomRegistry must be provided")
TOVI_SUBAGENT_ERROR(errAlreadyRegistered, "sub-agent already registered")
TOVI_SUBAGENT_ERROR(errAlreadyRunning, "sub-agent is already running")
TOVI_SUBAGENT_ERROR(errValidation, "validation failed")
TOVI_SUBAGENT_ERROR(errEmptyOutput, "empty output not allowed")
#undef TOVI_SUBAGENT_ERROR

SubAgent::SubAgent(std::shared_ptr<const Definition> definition,
                   std::shared_ptr<llm::LLMExecutor> executor,
                   std::shared_ptr<tools::Registry> registry, const Options& options)
    : definition_(std::move(definition)),
      executor_(std::move(executor)),
      toolRegistry_(std::move(registry)),
      reactExecutor_(
          executor::NewReActExecutor(executor_, toolRegistry_, definition_->GetMaxSteps())) {
  // The overrides are installed as given; whether an empty function counts as "none" is up to the
  // ReAct executor.
  reactExecutor_->SetToolExecutor(options.ToolExecutor);
  reactExecutor_->SetToolStreamExecutor(options.ToolStreamExecutor);
}

Result<std::shared_ptr<SubAgent>> New(std::shared_ptr<const Definition> definition,
                                      std::shared_ptr<llm::LLMExecutor> executor,
                                      const Options& options) {
  if (!definition) return errNilDefinition();
  if (!executor) return errNilExecutor();
  // A custom registry wins, and the parent is then ignored. Otherwise only the definition's tool
  // names that the parent holds are copied, and unknown names are skipped silently.
  std::shared_ptr<tools::Registry> registry = options.CustomRegistry;
  if (!registry) {
    if (!options.ParentRegistry) return errNoRegistry();
    registry = tools::NewRegistry();
    for (const auto& name : definition->Tools) {
      if (auto tool = options.ParentRegistry->Get(name)) registry->Register(tool);
    }
  }
  return std::make_shared<SubAgent>(std::move(definition), std::move(executor), std::move(registry),
                                    options);
}

Result<std::shared_ptr<SubAgent>> NewWithRegistry(std::shared_ptr<const Definition> definition,
                                                  std::shared_ptr<llm::LLMExecutor> executor,
                                                  std::shared_ptr<tools::Registry> registry) {
  Options options;
  options.CustomRegistry = std::move(registry);
  return New(std::move(definition), std::move(executor), options);
}

Result<std::string> SubAgent::Execute(const Context& ctx, const tools::Params& input) {
  return ExecuteStream(ctx, input, nullptr);
}

Result<std::string> SubAgent::ExecuteStream(const Context& ctx, const tools::Params& input,
                                            const tools::ToolStreamCallback& callback) {
  const Definition& def = *definition_;
  {
    std::unique_lock lock(mu_);
    // A second concurrent call on the same sub-agent fails here instead of waiting. The flag is
    // set and tested under one lock, so only one caller can win.
    if (isRunning_) return withDetail(errAlreadyRunning(), def.Name);
    isRunning_ = true;
  }
  // Created only after the flag is set, so a refused call never clears a run that belongs to
  // someone else.
  RunningGuard guard(mu_, isRunning_);
  moduleLog.Debug("Starting sub-agent: {}", def.DisplayName);

  if (Error err = validateInput(input)) {
    moduleLog.Error("Sub-agent {} validation failed: {}", def.Name, err.message());
    return withDetail(errValidation(), err.message());
  }
  std::string query = buildQuery(input);

  // The loop's events go up as they are, stamped with this sub-agent's name.
  executor::StreamCallback stamped;
  if (callback) {
    // Each event is copied before its origin is stamped, so the event the loop passed in is left
    // unchanged.
    stamped = [&callback, &def](const tools::events::Event& e) {
      tools::events::Event copy = e;
      tools::events::origin(copy).Agent = def.Name;
      return callback(copy);
    };
  }
  auto answer = reactExecutor_->ExecuteStream(ctx, query, stamped);
  if (!answer.ok()) {
    moduleLog.Error("Sub-agent {} execution failed: {}", def.Name, answer.error().message());
    return wrap("sub-agent execution failed", answer.error());
  }
  if (Error err = validateOutput(*answer)) {
    moduleLog.Error("Sub-agent {} output validation failed: {}", def.Name, err.message());
    return withDetail(errValidation(), err.message());
  }
  moduleLog.Debug("Sub-agent {} completed: {} chars", def.DisplayName, answer->size());
  return answer;
}

Error SubAgent::validateInput(const tools::Params& input) const {
  const auto& schema = definition_->InputSchema;
  // Only the presence of required keys is checked. A missing or non-object schema accepts any
  // input, and non-string entries in "required" are ignored. Input that is not an object fails as
  // soon as one key is required.
  if (!schema || !schema->is_object()) return {};
  auto required = schema->find("required");
  if (required == schema->end() || !required->is_array()) return {};
  for (const auto& field : *required) {
    if (!field.is_string()) continue;
    const auto& key = field.get_ref<const std::string&>();
    if (!input.is_object() || !input.contains(key)) {
      return Error(fmt::format("required field missing: {}", key));
    }
  }
  return {};
}

std::string SubAgent::buildQuery(const tools::Params& input) const {
  // Example: input {"query":"disk full?"} adds the line "- query: disk full?" after the
  // definition's prompt.
  std::string q = definition_->SystemPrompt + "\n\nTask parameters:\n";
  if (input.is_object()) {
    for (const auto& [key, value] : input.items()) {
      q += fmt::format("- {}: {}\n", key, plainText(value));
    }
  }
  q += "\nPlease complete this task using the available tools and the ReAct framework.";
  return q;
}

Error SubAgent::validateOutput(const std::string& output) const {
  // An empty answer is rejected only when the definition declares an output schema.
  if (output.empty() && definition_->OutputSchema) return errEmptyOutput();
  return {};
}

std::vector<std::shared_ptr<const tools::Tool>> SubAgent::GetTools() const {
  if (!toolRegistry_) return {};
  return toolRegistry_->List();
}

void SubAgent::SetToolExecutor(executor::ToolExecutorFunc fn) {
  reactExecutor_->SetToolExecutor(std::move(fn));
}

void SubAgent::SetToolStreamExecutor(executor::ToolStreamExecutorFunc fn) {
  reactExecutor_->SetToolStreamExecutor(std::move(fn));
}

bool SubAgent::IsRunning() const {
  std::shared_lock lock(mu_);
  return isRunning_;
}

// Keyed by definition name; a duplicate is rejected and the first registration stays.
Error Manager::Register(std::shared_ptr<SubAgent> agent) {
  std::unique_lock lock(mu_);
  const std::string& name = agent->GetDefinition().Name;
  if (subAgents_.count(name)) return errAlreadyRegistered();
  subAgents_.emplace(name, std::move(agent));
  return {};
}

std::vector<std::shared_ptr<SubAgent>> Manager::List() const {
  std::shared_lock lock(mu_);
  std::vector<std::shared_ptr<SubAgent>> out;
  for (const auto& [name, agent] : subAgents_) out.push_back(agent);
  return out;
}

std::vector<std::string> Manager::GetNames() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> out;
  for (const auto& [name, agent] : subAgents_) out.push_back(name);
  return out;
}

void Manager::Reset() {
  // Only a shared lock is taken, since the set of sub-agents does not change; each agent's own
  // Reset handles its state.
  std::shared_lock lock(mu_);
  for (const auto& [name, agent] : subAgents_) agent->Reset();
}

void Manager::RegisterAsTools(tools::Registry& registry) const {
  std::shared_lock lock(mu_);
  for (const auto& [name, agent] : subAgents_) {
    const Definition& def = agent->GetDefinition();
    tools::Tool tool;
    tool.Name = def.Name;
    tool.Description = def.Description;
    // A definition without an input schema is offered with an empty object as its parameters.
    tool.Parameters = def.InputSchema ? *def.InputSchema : tools::Params::object();
    // The tool keeps the sub-agent alive as long as any registry holds it.
    std::shared_ptr<SubAgent> sa = agent;
    // Both handlers capture the shared pointer, so each registry the tool is copied into keeps the
    // sub-agent alive.
    tool.Handler = [sa](const Context& ctx, const tools::Params& params) {
      return sa->Execute(ctx, params);
    };
    tool.StreamHandler = [sa](const Context& ctx, const tools::Params& params,
                              const tools::ToolStreamCallback& cb) {
      return sa->ExecuteStream(ctx, params, cb);
    };
    registry.Register(std::move(tool));
  }
}

std::unique_ptr<Manager> NewManager() {
  return std::make_unique<Manager>();
}

}  // namespace tovi::subagent
