// The ReAct loop: send the request, run every tool call the model asks for, send the
// results back, until an answer without tool calls arrives or the step limit is hit.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/executor/executor.h"
#include "llm/tool_executor.h"
#include "logger/logger.h"
#include "tools/registry.h"

namespace tovi::executor {

inline constexpr int kDefaultMaxSteps = 10;

// One run at a time: nothing here is locked, so the owner must not start a second run,
// Reset or ClearHistory while a run is in progress.
class ReActExecutor : public Executor {
 public:
  // A maximum below 1 becomes kDefaultMaxSteps.
  ReActExecutor(std::shared_ptr<llm::LLMExecutor> executor,
                std::shared_ptr<const tools::Registry> registry, int maxSteps);

  void SetToolExecutor(ToolExecutorFunc fn);
  void SetToolStreamExecutor(ToolStreamExecutorFunc fn);

  void ClearHistory() override;
  Result<SharedText> Execute(const Context& ctx, const std::string& query) override;
  Result<SharedText> ExecuteStream(const Context& ctx, const std::string& query,
                                   const StreamCallback& callback) override;
  std::shared_ptr<llm::Client> GetClient() const override;
  std::vector<llm::Content> GetHistory(bool curated) const override;
  std::vector<Step> GetSteps() const override;
  void Reset() override;

  int MaxSteps() const { return maxSteps_; }
  // Where the call being run stands among the calls of its answer; read by the tool
  // execution functions, which run on the loop's own thread.
  tools::CallPosition currentCallPosition() const { return position_; }

 private:
  // The text given to the model for one call, or its failure.
  using runTool = std::function<Result<std::string>(const Context&, const tools::ToolCall&, int)>;

  // emit may be empty: then nothing is reported and the model does not stream.
  Result<SharedText> executeCore(const Context& ctx, const std::string& query,
                                 const StreamCallback& emit, const runTool& run);
  // The round's Step and results; an error only when a callback aborted the loop.
  tovi::Error processToolCalls(const Context& ctx, int step,
                               const std::vector<llm::ToolCall>& calls,
                               const StreamCallback& emit, const runTool& run,
                               Step& recorded, std::vector<llm::ToolResult>& results);
  Result<std::string> executeAction(const Context& ctx, const tools::ToolCall& call) const;
  Result<std::string> executeActionStream(const Context& ctx, const tools::ToolCall& call,
                                          const StreamCallback& callback) const;

  std::shared_ptr<llm::LLMExecutor> executor_;
  std::shared_ptr<const tools::Registry> toolRegistry_;
  int maxSteps_;
  std::vector<Step> steps_;
  uint64_t answers_ = 0;  // model answers with tool calls so far
  tools::CallPosition position_;
  ToolExecutorFunc toolExecutor_;
  ToolStreamExecutorFunc toolStreamExecutor_;
};

std::unique_ptr<ReActExecutor> NewReActExecutor(std::shared_ptr<llm::LLMExecutor> executor,
                                                std::shared_ptr<const tools::Registry> registry,
                                                int maxSteps);

// Replaces the module logger (which starts as a copy of the default logger).
void SetLogger(const logger::Logger& base);

}  // namespace tovi::executor
