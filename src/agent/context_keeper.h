// Keeps a conversation within the model's context window. Every request is measured
// before it is sent (llm/context_size.h); past kCompactAt of the window the older turns
// are replaced by a summary that the model writes in a request of its own, while the
// system prompt, the latest turns and every tool call with its result stay as they are.
// A provider that still answers "context too long" gets one compaction and one retry.
// The turns replaced by summaries are kept aside, so the saved conversation stays whole.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "llm/tool_executor.h"
#include "llm/types.h"

namespace tovi::agent {

// The first line of the turn that holds a summary; the session store keeps it, and a
// restored conversation resumes from its last one.
inline constexpr std::string_view kSummaryHeading = "[Summary of the earlier conversation]";
// The share of the window a request may fill before older turns are compacted.
inline constexpr double kCompactAt = 0.8;

struct CompactionOutcome {
  size_t summarizedTurns = 0;
  size_t tokensBefore = 0;  // estimated, the whole request
  size_t tokensAfter = 0;
  bool modelSummary = true;  // false: the model could not summarise; an excerpt stands in
  // One line for the user.
  std::string describe(size_t window) const;
};

// Whether content is a summary turn this keeper wrote.
bool isSummaryTurn(const llm::Content& content);

// Where the history may be cut: indices i (1..n) such that every tool call made before i
// has its result before i and turn i is not a tool result. Ascending.
std::vector<size_t> safeCuts(const std::vector<llm::Content>& history);

// The turns as plain text for the summariser, each tool output replaced by a one-line
// note of its size.
std::string transcriptForSummary(const std::vector<llm::Content>& turns);

class ContextKeeper : public llm::LLMExecutor {
 public:
  using Notify = std::function<void(const std::string&)>;

  // summarizer: a client of the same provider that writes summaries; its own history is
  // cleared around each use. windowTokens below 1 means 128000.
  ContextKeeper(std::shared_ptr<llm::ToolExecutor> inner, std::shared_ptr<llm::Client> summarizer,
                int windowTokens);

  void ClearHistory() override;
  std::shared_ptr<llm::Client> GetClient() const override;
  // The whole conversation: the turns replaced by summaries, then the live ones.
  std::vector<llm::Content> GetHistory(bool curated) const override;
  Result<llm::LLMResponse> SendMessage(const Context& ctx, const std::string& text) override;
  Result<llm::LLMResponse> SendMessageStream(const Context& ctx, const std::string& text,
                                             const llm::LLMStreamCallback& callback) override;
  Result<llm::LLMResponse> SendToolResults(const Context& ctx,
                                           const std::vector<llm::ToolResult>& results) override;
  Result<llm::LLMResponse> SendToolResultsStream(const Context& ctx,
                                                 const std::vector<llm::ToolResult>& results,
                                                 const llm::LLMStreamCallback& callback) override;

  // A whole conversation as GetHistory gives it: the model sees it from its last summary.
  void SetHistory(const std::vector<llm::Content>& history);
  // Where one-line notes for the user go; set for each request, cleared after it.
  void setNotify(Notify notify);
  // Summarises everything before the latest exchange, on demand.
  Result<CompactionOutcome> compact(const Context& ctx);

  size_t windowTokens() const { return window_; }
  // The estimated size of the next request with pendingBytes of new message.
  size_t estimateTokens(size_t pendingBytes) const;

 private:
  enum class Mode { Auto, Forced, OnDemand };
  template <class Send>
  Result<llm::LLMResponse> guarded(const Context& ctx, size_t pendingBytes, const Send& send);
  Result<CompactionOutcome> compact(const Context& ctx, size_t pendingBytes, Mode mode);
  Result<std::string> summarize(const Context& ctx, const std::vector<llm::Content>& turns,
                                size_t inputBytes, size_t summaryTokens);
  std::vector<llm::ToolResult> fitResults(const std::vector<llm::ToolResult>& results) const;
  size_t fixedBytes() const;
  size_t limitBytes() const;
  void note(const std::string& text) const;

  std::shared_ptr<llm::ToolExecutor> inner_;
  std::shared_ptr<llm::Client> summarizer_;
  size_t window_;
  mutable std::mutex mu_;
  std::vector<llm::Content> archive_;  // under mu_
  Notify notify_;                      // under mu_
};

}  // namespace tovi::agent
