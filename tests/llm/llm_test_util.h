// Shared pieces of the LLM client tests: a client pointed at the fake chat server with
// fast retries, a captured debug log, and stream-event helpers.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "llm/log.h"
#include "llm/provider_openai.h"
#include "support/fake_chat_server.h"

namespace tovi::llm::testing {

class CapturedLog : public logger::LineWriter {
 public:
  void writeLine(std::string_view line) override {
    std::lock_guard lock(mu_);
    text_ += std::string(line) + "\n";
  }
  std::string text() const {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// Sends the llm module's lines to a fresh capture at DEBUG level.
inline std::shared_ptr<CapturedLog> captureLog() {
  auto cap = std::make_shared<CapturedLog>();
  SetLogger(logger::Logger(cap, logger::DEBUG, ""));
  return cap;
}

// Retry waits are recorded instead of slept (a cancelled context still ends them).
struct FastRetries {
  std::shared_ptr<std::vector<Clock::duration>> waits =
      std::make_shared<std::vector<Clock::duration>>();
  DelayFunc fn() const {
    auto w = waits;
    return [w](const Context& ctx, Clock::duration d) -> Error {
      w->push_back(d);
      return ctx.err();
    };
  }
  void apply(OpenAIClient& c) const {
    RetryOptions b = DefaultRetryOptions();
    b.Delay = fn();
    ContentRetryOptions r;
    r.Delay = fn();
    c.setRetryOptions(b, r);
  }
};

inline std::unique_ptr<OpenAIClient> newClient(const std::string& baseURL,
                                               CompatibilityMode compat = {},
                                               std::optional<GenerateContentConfig> cfg = {},
                                               const FastRetries& retries = {}) {
  auto c = NewOpenAIClient("sk-secret-key", baseURL, "test-model", std::move(cfg), {}, compat);
  auto client = std::move(*c);
  retries.apply(*client);
  return client;
}

inline std::vector<Part> userText(const std::string& t) {
  Part p;
  p.Text = t;
  return {p};
}

inline SendMessageParams params(const std::string& text) {
  SendMessageParams p;
  p.Message = userText(text);
  return p;
}

// The content of a chat completion with one choice.
inline std::string completion(const json::Json& message, const json::Json& finish = "stop") {
  json::Json body = {
      {"model", "test-model"},
      {"choices",
       json::Json::array({{{"index", 0}, {"message", message}, {"finish_reason", finish}}})},
      {"usage", {{"prompt_tokens", 3}, {"completion_tokens", 5}, {"total_tokens", 8}}}};
  return body.dump();
}

// One streamed delta payload.
inline std::string delta(const json::Json& d, const json::Json& finish = nullptr) {
  return json::Json{
      {"choices", json::Json::array({{{"index", 0}, {"delta", d}, {"finish_reason", finish}}})}}
      .dump();
}

// A compact description of an event: "chunk:text:Hel", "chunk:call:id/name/args", "done",
// "response:Hello" (the texts of the whole answer).
inline std::string describe(const StreamEvent& ev) {
  if (ev.Type == StreamEventResponse) {
    std::string text;
    for (const Part& p : ev.Chunk->Candidates.at(0).Content.Parts) text += p.Text.str();
    return "response:" + text;
  }
  if (ev.Type != StreamEventChunk) {
    return ev.Type == StreamEventError ? "error:" + ev.Error.message() : ev.Type;
  }
  const Part& p = ev.Chunk->Candidates.at(0).Content.Parts.at(0);
  if (p.FunctionCall) {
    return "chunk:call:" + p.FunctionCall->ID + "/" + p.FunctionCall->Name + "/" +
           p.FunctionCall->Args.dump();
  }
  if (!p.Thought.empty()) return "chunk:thought:" + p.Thought.str();
  return "chunk:text:" + p.Text.str();
}

inline std::vector<std::string> drain(StreamEventQueue& q) {
  std::vector<std::string> out;
  while (auto ev = q.recvFor(std::chrono::seconds(20))) out.push_back(describe(*ev));
  return out;
}

}  // namespace tovi::llm::testing
