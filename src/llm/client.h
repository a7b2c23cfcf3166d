// The provider-independent part of every client: the conversation history with its
// curated view, the client's default request settings, and the lock that guards them.
#pragma once

#include <memory>
#include <shared_mutex>
#include <vector>

#include "llm/types.h"

namespace tovi::llm {

class BaseClient : public Client {
 public:
  explicit BaseClient(GenerateContentConfig config);

  void AddHistory(Content content) override;
  void ClearHistory() override;
  tovi::Error Close() override;
  std::vector<Content> GetHistory(bool curated) const override;
  void SetHistory(const std::vector<Content>& history) override;
  void SetTools(std::vector<Tool> tools) override;
  void setSystemInstruction(std::string instruction) override;
  GenerateContentConfig getDefaultConfig() const override;

 protected:
  mutable std::shared_mutex mu_;
  std::shared_ptr<GenerateContentConfig> config_;  // null once closed
  std::vector<Content> history_;
};

std::unique_ptr<BaseClient> NewBaseClient(GenerateContentConfig config);

// What is sent to the model: user turns, and runs of model turns that are all usable.
std::vector<Content> extractCuratedHistory(const std::vector<Content>& history);
bool isValidContent(const Content* content);
bool isEmptyPart(const Part& part);
bool isThoughtPart(const Part& part);

}  // namespace tovi::llm
