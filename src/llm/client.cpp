/*
 * Holds the part of a model client that needs no network: a shared generation config and the
 * conversation history, both guarded by mu_, with readers taking a shared lock and writers an
 * exclusive one. Close drops the config, after which the config setters do nothing and
 * getDefaultConfig returns a default-constructed config. extractCuratedHistory filters the history
 * by keeping or dropping each run of consecutive model turns as a whole.
 */
#include "llm/client.h"

#include <mutex>

namespace tovi::llm {

BaseClient::BaseClient(GenerateContentConfig config)
    : config_(std::make_shared<GenerateContentConfig>(std::move(config))) {}

// HistoryOnly fills in the two send methods with errors so that a BaseClient can be created for
// its history operations.
std::unique_ptr<BaseClient> NewBaseClient(GenerateContentConfig config) {
  // A BaseClient alone cannot send; callers use it for its history operations.
  struct HistoryOnly : BaseClient {
    using BaseClient::BaseClient;
    Result<GenerateContentResponse> SendMessage(const Context&, const SendMessageParams&) override {
      return Error("sending is not supported by a base client");
    }
    Result<std::shared_ptr<StreamEventQueue>> SendMessageStream(const Context&,
                                                                const SendMessageParams&) override {
      return Error("sending is not supported by a base client");
    }
  };
  return std::make_unique<HistoryOnly>(std::move(config));
}

void BaseClient::AddHistory(Content content) {
  std::unique_lock lock(mu_);
  history_.push_back(std::move(content));
}

void BaseClient::ClearHistory() {
  std::unique_lock lock(mu_);
  history_.clear();
}

Error BaseClient::Close() {
  std::unique_lock lock(mu_);
  config_.reset();
  history_.clear();
  return {};
}

// Both branches return copies, so callers never hold references into history_ after the lock is
// released.
std::vector<Content> BaseClient::GetHistory(bool curated) const {
  std::shared_lock lock(mu_);
  if (curated) return extractCuratedHistory(history_);
  return history_;
}

void BaseClient::SetHistory(const std::vector<Content>& history) {
  std::unique_lock lock(mu_);
  history_ = history;
}

void BaseClient::SetTools(std::vector<Tool> tools) {
  std::unique_lock lock(mu_);
  // A closed client has no config to change; ignoring the call beats a crash.
  if (config_) config_->Tools = std::move(tools);
}

void BaseClient::setSystemInstruction(std::string instruction) {
  std::unique_lock lock(mu_);
  if (config_) config_->SystemInstruction = std::move(instruction);
}

GenerateContentConfig BaseClient::getDefaultConfig() const {
  std::shared_lock lock(mu_);
  return config_ ? *config_ : GenerateContentConfig{};
}

bool isEmptyPart(const Part& p) {
  return p.Text.empty() && !p.FunctionCall && !p.FunctionResponse && !p.InlineData &&
         p.Thought.empty();
}

bool isThoughtPart(const Part& p) {
  return !p.Thought.empty() || !p.ThoughtSignature.empty();
}

// A part must be non-empty and, unless it is a thought, carry text, a function call or a response.
// A part with only InlineData is rejected, and so is one with only a ThoughtSignature, since
// isEmptyPart ignores signatures.
bool isValidContent(const Content* content) {
  if (!content || content->Parts.empty()) return false;
  for (const auto& p : content->Parts) {
    if (isEmptyPart(p)) return false;
    if (!isThoughtPart(p) && p.Text.empty() && !p.FunctionCall && !p.FunctionResponse) {
      return false;
    }
  }
  return true;
}

std::vector<Content> extractCuratedHistory(const std::vector<Content>& history) {
  std::vector<Content> out;
  size_t i = 0;
  while (i < history.size()) {
    // Turns of any role other than "model" (only "user" in practice) pass through.
    if (history[i].Role != RoleModel) {
      out.push_back(history[i]);
      ++i;
      continue;
    }
    size_t end = i;
    bool valid = true;
    // One invalid turn drops the whole run: [user, model, model with no parts, user] becomes
    // [user, user].
    while (end < history.size() && history[end].Role == RoleModel) {
      if (!isValidContent(&history[end])) valid = false;
      ++end;
    }
    if (valid) out.insert(out.end(), history.begin() + i, history.begin() + end);
    i = end;
  }
  return out;
}

}  // namespace tovi::llm
