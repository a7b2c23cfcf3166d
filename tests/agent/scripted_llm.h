// An LLM executor double that plays back scripted answers and records what the loop
// sent, so loop tests can drive every path without a model.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "llm/tool_executor.h"

namespace tovi::agent::testing {

// One scripted reply: a response or an error, plus text chunks that are fed to the stream callback
// before it is returned; non-streaming calls pass no callback, so their chunks are dropped.
struct ScriptedAnswer {
  Result<llm::LLMResponse> response;
  std::vector<std::string> chunks;  // streamed before the answer, when streaming
};

inline ScriptedAnswer answer(std::string text, std::vector<std::string> chunks = {}) {
  return {llm::LLMResponse{std::move(text), {}}, std::move(chunks)};
}

// A reply with empty text that only carries tool calls, which sends the loop down its
// tool-execution path.
inline ScriptedAnswer toolCalls(std::vector<llm::ToolCall> calls) {
  return {llm::LLMResponse{"", std::move(calls)}, {}};
}

// Makes the executor call itself fail, rather than returning a response.
inline ScriptedAnswer failure(std::string text) {
  return {Result<llm::LLMResponse>(tovi::Error(std::move(text))), {}};
}

class ScriptedLLM : public llm::LLMExecutor {
 public:
  // Consumed front to back, one entry per Send call, whichever of the four methods is called.
  std::deque<ScriptedAnswer> script;
  // One entry per call: "message", "message_stream", "results", "results_stream".
  std::vector<std::string> calls;
  // One entry per SendToolResults or SendToolResultsStream call, in call order, matching the
  // "results" and "results_stream" entries in calls.
  std::vector<std::vector<llm::ToolResult>> sentResults;
  int cleared = 0;

  void ClearHistory() override { ++cleared; }
  std::shared_ptr<llm::Client> GetClient() const override { return nullptr; }
  std::vector<llm::Content> GetHistory(bool) const override { return {}; }
  Result<llm::LLMResponse> SendMessage(const Context&, const std::string&) override {
    calls.push_back("message");
    return next(nullptr);
  }
  Result<llm::LLMResponse> SendMessageStream(const Context&, const std::string&,
                                             const llm::LLMStreamCallback& cb) override {
    calls.push_back("message_stream");
    return next(&cb);
  }
  Result<llm::LLMResponse> SendToolResults(const Context&,
                                           const std::vector<llm::ToolResult>& r) override {
    calls.push_back("results");
    sentResults.push_back(r);
    return next(nullptr);
  }
  Result<llm::LLMResponse> SendToolResultsStream(const Context&,
                                                 const std::vector<llm::ToolResult>& r,
                                                 const llm::LLMStreamCallback& cb) override {
    calls.push_back("results_stream");
    sentResults.push_back(r);
    return next(&cb);
  }

 private:
  // An empty script yields a "script exhausted" error instead of blocking. The answer is popped
  // before its chunks are streamed, so a callback error ends the remaining chunks, still uses up
  // the entry, and is returned wrapped.
  Result<llm::LLMResponse> next(const llm::LLMStreamCallback* cb) {
    if (script.empty()) return tovi::Error("script exhausted");
    ScriptedAnswer a = std::move(script.front());
    script.pop_front();
    if (cb) {
      for (const auto& c : a.chunks) {
        if (auto err = (*cb)(c)) return wrap("callback error", err);
      }
    }
    return a.response;
  }
};

}  // namespace tovi::agent::testing
