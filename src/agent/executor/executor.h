// The reasoning loop's vocabulary: the steps it records, the functions that may replace
// its tool execution, and the interface through which the agent drives it.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "llm/types.h"
#include "tools/events.h"
#include "tools/registry.h"

namespace tovi::executor {

// The loop's events (see tools/events.h). A returned error aborts the loop where the
// loop says so.
using StreamCallback = tools::events::Sink;

// One recorded tool round, or the final answer.
struct Step {
  std::string Thought;                    // always empty in steps this loop records
  std::optional<tools::ToolCall> Action;  // the round's first call; absent in the final step
  std::string Observation;                // "[name] output" per call, joined with '\n'
  bool Final = false;
  SharedText FinalAnswer;
  // With two or more calls in a round, "all_tool_calls" holds a
  // std::vector<llm::ToolCall> with every call of the round.
  std::map<std::string, std::any> Metadata;
};

// (context, call, step number) -> output text, or the failure the model is told about.
using ToolExecutorFunc =
    std::function<Result<std::string>(const Context&, const tools::ToolCall&, int)>;
using ToolStreamExecutorFunc = std::function<Result<std::string>(
    const Context&, const tools::ToolCall&, int, const StreamCallback&)>;

class Executor {
 public:
  virtual ~Executor() = default;
  virtual void ClearHistory() = 0;
  // The answer, shared with the conversation and the final step rather than copied.
  virtual Result<SharedText> Execute(const Context& ctx, const std::string& query) = 0;
  // An empty callback runs without events and without streaming from the model.
  virtual Result<SharedText> ExecuteStream(const Context& ctx, const std::string& query,
                                           const StreamCallback& callback) = 0;
  virtual std::shared_ptr<llm::Client> GetClient() const = 0;
  virtual std::vector<llm::Content> GetHistory(bool curated) const = 0;
  virtual std::vector<Step> GetSteps() const = 0;
  virtual void Reset() = 0;
};

}  // namespace tovi::executor
