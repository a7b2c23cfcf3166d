/*
 * Runs the ReAct loop over an LLMExecutor. Execute and ExecuteStream each choose how one tool call
 * is run and pass that to executeCore, which sends the query, lets processToolCalls run every call
 * in a reply, and sends all results back until a reply has no tool calls. Each round becomes a
 * Step in steps_, and the reply without calls becomes the final Step and the returned answer. With
 * a sink, calls, chunks, failures and the answer are reported as events; a refused announcement,
 * finished call or answer aborts the run, but tool failures go to the model as text. steps_,
 * answers_ and position_ are unlocked members shared by the rounds of one run.
 */
#include "agent/executor/react.h"

#include <fmt/format.h>

#include "base/format.h"

namespace tovi::executor {

namespace {

// One logger for the whole file, so SetLogger changes the log of every ReActExecutor at once.
logger::ModuleLogger moduleLog{"executor"};

tools::ToolCall toToolsCall(const llm::ToolCall& c) {
  tools::ToolCall call;
  call.ID = c.ID;
  call.Name = c.Name;
  // A call without arguments still hands the tool an object to read from.
  if (!c.Parameters.is_null()) call.Parameters = c.Parameters;
  return call;
}

// For events the loop reports but cannot stop for: it is already failing or moving on.
void tell(const StreamCallback& emit, tools::events::Event e) {
  if (emit) (void)emit(e);
}

}  // namespace

void SetLogger(const logger::Logger& base) {
  moduleLog.set(base);
}

ReActExecutor::ReActExecutor(std::shared_ptr<llm::LLMExecutor> executor,
                             std::shared_ptr<const tools::Registry> registry, int maxSteps)
    : executor_(std::move(executor)),
      toolRegistry_(std::move(registry)),
      maxSteps_(maxSteps < 1 ? kDefaultMaxSteps : maxSteps) {}

std::unique_ptr<ReActExecutor> NewReActExecutor(std::shared_ptr<llm::LLMExecutor> executor,
                                                std::shared_ptr<const tools::Registry> registry,
                                                int maxSteps) {
  return std::make_unique<ReActExecutor>(std::move(executor), std::move(registry), maxSteps);
}

void ReActExecutor::SetToolExecutor(ToolExecutorFunc fn) {
  toolExecutor_ = std::move(fn);
}

void ReActExecutor::SetToolStreamExecutor(ToolStreamExecutorFunc fn) {
  toolStreamExecutor_ = std::move(fn);
}

namespace {

// Cuts at 2000 bytes, then steps back over UTF-8 continuation bytes (10xxxxxx) so no character is
// split. If a two-byte character starts at byte 1999, byte 2000 is its continuation, so the cut
// moves to 1999 and bytes 0 to 1998 plus an ellipsis are kept.
std::string loggedStart(std::string_view text) {
  constexpr size_t kLogged = 2000;
  if (text.size() <= kLogged) return std::string(text);
  size_t cut = kLogged;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "…";
}

}  // namespace

Result<SharedText> ReActExecutor::Execute(const Context& ctx, const std::string& query) {
  // A replacement set with SetToolExecutor wins; otherwise the registry runs the call and the step
  // number goes unused.
  runTool run = [this](const Context& c, const tools::ToolCall& call, int step) {
    if (toolExecutor_) return toolExecutor_(c, call, step);
    return executeAction(c, call);
  };
  return executeCore(ctx, query, nullptr, run);
}

Result<SharedText> ReActExecutor::ExecuteStream(const Context& ctx, const std::string& query,
                                                const StreamCallback& callback) {
  // callback is captured by reference, which holds because run is used only inside the executeCore
  // call below. An empty callback still reaches the tool functions, but executeCore then neither
  // streams nor reports.
  runTool run = [this, &callback](const Context& c, const tools::ToolCall& call, int step) {
    if (toolStreamExecutor_) return toolStreamExecutor_(c, call, step, callback);
    return executeActionStream(c, call, callback);
  };
  return executeCore(ctx, query, callback, run);
}

Result<SharedText> ReActExecutor::executeCore(const Context& ctx, const std::string& query,
                                              const StreamCallback& emit, const runTool& run) {
  // Cleared first, so GetSteps shows only this run, even when the run fails before its first
  // round.
  steps_.clear();
  moduleLog.Info("========== ReAct Start ==========");
  moduleLog.Info("[Query] ({} chars): {}", query.size(), query);
  if (!executor_) return tovi::Error("agent error: no LLM executor");

  // Called only when emit is set. Each model chunk becomes a TextDelta and each stream restart a
  // StreamRestarted, tagged with the step whose reply is streaming (0 for the first reply), and
  // the sink's result is handed back to the stream.
  auto chunkAt = [&emit](int step) -> llm::LLMStreamCallback {
    llm::LLMStreamCallback cb = [&emit, step](const std::string& text) {
      tools::events::TextDelta d;
      d.Step = step;
      d.Text = text;
      return emit(d);
    };
    cb.onRestart = [&emit, step](int attempt) {
      tools::events::StreamRestarted r;
      r.Step = step;
      r.Attempt = attempt;
      return emit(r);
    };
    return cb;
  };
  auto first = emit ? executor_->SendMessageStream(ctx, query, chunkAt(0))
                    : executor_->SendMessage(ctx, query);
  if (!first.ok()) {
    moduleLog.Error("Initial LLM error: {}", first.error().message());
    tell(emit, tools::events::Failure{{0, {}}, first.error()});
    return wrap("agent error", first.error());
  }

  // step counts tool rounds. With maxSteps_ 10, rounds 1 to 10 run; if the reply to round 10 still
  // asks for tools, step becomes 11 and the check below ends the run without running them. A first
  // reply with no calls leaves step at 1 for the answer event.
  int step = 1;
  llm::LLMResponse current = std::move(*first);
  while (current.HasToolCalls()) {
    if (step > maxSteps_) {
      tovi::Error err(fmt::format("reached maximum steps ({}) without final answer", maxSteps_));
      moduleLog.Error("Max steps reached: {}", maxSteps_);
      tell(emit, tools::events::Failure{{0, {}}, err});
      return err;
    }
    // Cancellation is checked only between rounds, after the step limit, and ends the run with the
    // context's error and no Failure event.
    if (ctx.done()) return ctx.err();
    moduleLog.Debug("---------- Step {} ----------", step);

    Step recorded;
    std::vector<llm::ToolResult> results;
    // A set error means a sink refused an event, so this round's Step is not recorded and its
    // results are not sent.
    if (auto aborted =
            processToolCalls(ctx, step, current.ToolCalls, emit, run, recorded, results)) {
      return aborted;
    }
    steps_.push_back(std::move(recorded));

    auto next = emit ? executor_->SendToolResultsStream(ctx, results, chunkAt(step))
                     : executor_->SendToolResults(ctx, results);
    if (!next.ok()) {
      moduleLog.Error("[step={}] LLM error after tool results: {}", step, next.error().message());
      tell(emit, tools::events::Failure{{step, {}}, next.error()});
      return wrap(fmt::format("agent error at step {}", step), next.error());
    }
    current = std::move(*next);
    // Only a reply with more calls starts a new round, so the answer is reported with the step of
    // the last round.
    if (current.HasToolCalls()) ++step;
  }

  Step final;
  final.Final = true;
  final.FinalAnswer = current.Text;
  steps_.push_back(std::move(final));
  moduleLog.Info("========== ReAct Complete ==========");
  // The start of a long answer only: the log is never truncated, and an answer of
  // megabytes would otherwise be written to it again.
  moduleLog.Info("[step={}] Final answer ({} chars):\n{}", step, current.Text.size(),
                 loggedStart(current.Text));
  if (emit) {
    // A refused answer event fails the run even though the model has answered; the final Step
    // already holds the answer.
    if (tovi::Error err = emit(tools::events::Answer{{step, {}}, current.Text})) {
      return wrap("callback aborted", err);
    }
  }
  return std::move(current.Text);
}

tovi::Error ReActExecutor::processToolCalls(const Context& ctx, int step,
                                            const std::vector<llm::ToolCall>& calls,
                                            const StreamCallback& emit, const runTool& run,
                                            Step& recorded,
                                            std::vector<llm::ToolResult>& results) {
  std::vector<std::string> lines;
  // answers_ grows once per round and is never reset, so positions stay distinct across runs. For
  // example, the third of four calls in the fifth such answer is {5, 3, 4}.
  const uint64_t answer = ++answers_;
  int index = 0;
  for (const auto& c : calls) {
    tools::ToolCall call = toToolsCall(c);
    position_ = {answer, ++index, static_cast<int>(calls.size())};
    moduleLog.Info("[step={}] Action: {}, params={}", step, call.Name, valueText(call.Parameters));
    // Both events go out before the tool runs. A refusal of either aborts before this call, and
    // the results of earlier calls in the round are never sent.
    if (emit) {
      if (auto err = emit(tools::events::ToolCallAnnounced{{step, {}}, call})) {
        return wrap("callback aborted", err);
      }
      if (auto err = emit(tools::events::ToolStarted{{step, {}}, call.Name})) {
        return wrap("callback aborted", err);
      }
    }

    auto out = run(ctx, call, step);
    std::string observation;
    if (!out.ok()) {
      // A failed tool's error carries its output (a command's, a file's), which belongs
      // only in the debug log; the error line names the failure and its size.
      const std::string failure = out.error().message();
      moduleLog.Error("[step={}] Action error: {} failed ({} chars of error text)", step, call.Name,
                  failure.size());
      moduleLog.Debug("[step={}] Action error text:\n{}", step, failure);
      // The failure goes to the model as text, with the message also in the result's error field,
      // and the loop moves on to the next call. Its event goes through tell, whereas a refused
      // success event below aborts the run.
      observation = "Error executing action: " + out.error().message();
      tell(emit, tools::events::ToolFinished{{step, {}}, call.Name, observation, out.error()});
      results.push_back(llm::ToolResult{call.ID, call.Name, observation, out.error().message()});
    } else {
      observation = *out;
      moduleLog.Debug("[step={}] Observation ({} chars):\n{}", step, observation.size(), observation);
      if (emit) {
        if (auto err = emit(tools::events::ToolFinished{{step, {}}, call.Name, observation, {}})) {
          return wrap("callback aborted", err);
        }
      }
      results.push_back(llm::ToolResult{call.ID, call.Name, observation, ""});
    }
    lines.push_back(fmt::format("[{}] {}", call.Name, observation));
  }

  // Cleared so that a position read between rounds points at no call.
  position_ = {};
  // The Step keeps only the first call as Action; Metadata lists every call when there are two or
  // more.
  if (!calls.empty()) recorded.Action = toToolsCall(calls.front());
  recorded.Observation = fmt::format("{}", fmt::join(lines, "\n"));
  if (calls.size() >= 2) recorded.Metadata["all_tool_calls"] = calls;
  return {};
}

Result<std::string> ReActExecutor::executeAction(const Context& ctx,
                                                 const tools::ToolCall& call) const {
  // Without a registry, every call fails as a tool that was not found, and the model is told so.
  if (!toolRegistry_) return tovi::Error("tool execution error: tool not found: " + call.Name);
  auto r = toolRegistry_->Execute(ctx, call);
  // Any non-empty Error means failure, whatever Content holds; an empty Content with no Error is a
  // successful, empty output.
  if (!r.Error.empty()) return tovi::Error("tool execution error: " + r.Error);
  return r.Content;
}

Result<std::string> ReActExecutor::executeActionStream(const Context& ctx,
                                                       const tools::ToolCall& call,
                                                       const StreamCallback& callback) const {
  if (!toolRegistry_) return tovi::Error("tool execution error: tool not found: " + call.Name);
  auto r = toolRegistry_->ExecuteStream(ctx, call, callback);
  if (!r.Error.empty()) return tovi::Error("tool execution error: " + r.Error);
  return r.Content;
}

std::vector<Step> ReActExecutor::GetSteps() const {
  return steps_;
}

// Clears the model's conversation as well; answers_ is kept, so call positions keep growing.
void ReActExecutor::Reset() {
  steps_.clear();
  if (executor_) executor_->ClearHistory();
}

void ReActExecutor::ClearHistory() {
  Reset();
}

std::vector<llm::Content> ReActExecutor::GetHistory(bool curated) const {
  if (!executor_) return {};
  return executor_->GetHistory(curated);
}

std::shared_ptr<llm::Client> ReActExecutor::GetClient() const {
  if (!executor_) return nullptr;
  return executor_->GetClient();
}

}  // namespace tovi::executor
