// Specialised agents the main agent calls like tools: each has its own instructions, its
// own tools, its own conversation and its own step limit.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "agent/executor/executor.h"
#include "agent/executor/react.h"
#include "base/context.h"
#include "base/result.h"
#include "llm/tool_executor.h"
#include "logger/logger.h"
#include "tools/registry.h"

namespace tovi::subagent {

struct Definition {
  std::string Name;  // also the tool name
  std::string DisplayName;
  std::string Description;
  std::string SystemPrompt;
  std::optional<tools::Params> InputSchema;   // its "required" list is enforced
  std::optional<tools::Params> OutputSchema;  // when present, an empty answer is refused
  std::vector<std::string> Tools;
  int MaxSteps = 0;
  std::string Model;  // carried only: the client comes from the active provider

  // MaxSteps, or 5 below 1.
  int GetMaxSteps() const;
};

// Fixed error values; callers compare them by identity with tovi::is.
const Error& errNilDefinition();      // "sub-agent definition cannot be nil"
const Error& errNilExecutor();        // "executor cannot be nil"
const Error& errNoRegistry();         // "either ParentRegistry or CustomRegistry must be provided"
const Error& errAlreadyRegistered();  // "sub-agent already registered"
const Error& errAlreadyRunning();     // "sub-agent is already running"
const Error& errValidation();         // "validation failed"
const Error& errEmptyOutput();        // "empty output not allowed"

struct Options {
  std::shared_ptr<const tools::Registry> ParentRegistry;
  std::shared_ptr<tools::Registry> CustomRegistry;
  executor::ToolExecutorFunc ToolExecutor;
  executor::ToolStreamExecutorFunc ToolStreamExecutor;
};

class SubAgent {
 public:
  SubAgent(std::shared_ptr<const Definition> definition, std::shared_ptr<llm::LLMExecutor> executor,
           std::shared_ptr<tools::Registry> registry, const Options& options);
  SubAgent(const SubAgent&) = delete;
  SubAgent& operator=(const SubAgent&) = delete;

  Result<std::string> Execute(const Context& ctx, const tools::Params& input);
  // One run at a time: a second concurrent call is refused, not queued. Events go to
  // callback with the metadata {"sub_agent": Name}.
  Result<std::string> ExecuteStream(const Context& ctx, const tools::Params& input,
                                    const tools::ToolStreamCallback& callback);

  const Definition& GetDefinition() const { return *definition_; }
  std::shared_ptr<tools::Registry> GetToolRegistry() const { return toolRegistry_; }
  std::vector<executor::Step> GetSteps() const { return reactExecutor_->GetSteps(); }
  std::vector<std::shared_ptr<const tools::Tool>> GetTools() const;
  void Reset() { reactExecutor_->Reset(); }
  void SetToolExecutor(executor::ToolExecutorFunc fn);
  void SetToolStreamExecutor(executor::ToolStreamExecutorFunc fn);
  tools::CallPosition currentCallPosition() const { return reactExecutor_->currentCallPosition(); }
  bool IsRunning() const;

  // Exposed for tests: the checks and the query text of one run.
  Error validateInput(const tools::Params& input) const;
  std::string buildQuery(const tools::Params& input) const;
  Error validateOutput(const std::string& output) const;

 private:
  std::shared_ptr<const Definition> definition_;
  std::shared_ptr<llm::LLMExecutor> executor_;
  std::shared_ptr<tools::Registry> toolRegistry_;
  std::shared_ptr<executor::ReActExecutor> reactExecutor_;
  mutable std::shared_mutex mu_;
  bool isRunning_ = false;
};

Result<std::shared_ptr<SubAgent>> New(std::shared_ptr<const Definition> definition,
                                      std::shared_ptr<llm::LLMExecutor> executor,
                                      const Options& options);
Result<std::shared_ptr<SubAgent>> NewWithRegistry(std::shared_ptr<const Definition> definition,
                                                  std::shared_ptr<llm::LLMExecutor> executor,
                                                  std::shared_ptr<tools::Registry> registry);

class Manager {
 public:
  [[nodiscard]] Error Register(std::shared_ptr<SubAgent> agent);
  std::vector<std::shared_ptr<SubAgent>> List() const;
  std::vector<std::string> GetNames() const;
  void Reset();
  // Each sub-agent becomes a tool of registry under its name. The registry has no lock,
  // so this runs before any loop uses it.
  void RegisterAsTools(tools::Registry& registry) const;

 private:
  std::map<std::string, std::shared_ptr<SubAgent>> subAgents_;
  mutable std::shared_mutex mu_;
};

std::unique_ptr<Manager> NewManager();

// Replaces the module logger (which starts as a copy of the default logger).
void SetLogger(const logger::Logger& base);

}  // namespace tovi::subagent
