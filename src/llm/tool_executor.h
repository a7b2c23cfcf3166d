// The layer between the reasoning loop and a Client: it offers every registered tool
// to the model, sends a message or tool results (plainly or streamed), and reduces the
// answer to its text and requested tool calls.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "llm/types.h"

namespace tovi::llm {

class LLMExecutor {
 public:
  virtual ~LLMExecutor() = default;
  virtual void ClearHistory() = 0;
  virtual std::shared_ptr<Client> GetClient() const = 0;
  virtual std::vector<Content> GetHistory(bool curated) const = 0;
  virtual Result<LLMResponse> SendMessage(const Context& ctx, const std::string& text) = 0;
  virtual Result<LLMResponse> SendMessageStream(const Context& ctx, const std::string& text,
                                                const LLMStreamCallback& callback) = 0;
  virtual Result<LLMResponse> SendToolResults(const Context& ctx,
                                              const std::vector<ToolResult>& results) = 0;
  virtual Result<LLMResponse> SendToolResultsStream(const Context& ctx,
                                                    const std::vector<ToolResult>& results,
                                                    const LLMStreamCallback& callback) = 0;
};

struct ToolExecutorConfig {
  int MaxObservationLength = 4000;  // below 1: 4000
  // The most of one tool result (its content and error text together) that reaches the
  // model; 0: kDefaultToolResultLimit.
  size_t MaxToolResultBytes = 0;
};

inline constexpr size_t kDefaultToolResultLimit = 64 * 1024;

// text when it fits in limit bytes; otherwise its head and its tail, cut at character
// boundaries, around a line that says how much was left out, all within limit.
std::string capToolResult(const std::string& text, size_t limit);

// One declaration per listed tool in a single Tool; empty without a registry or tools.
std::vector<Tool> convertRegistryToLLMTools(const ToolRegistry* registry);

class ToolExecutor : public LLMExecutor {
 public:
  ToolExecutor(std::shared_ptr<Client> client, std::shared_ptr<const ToolRegistry> registry,
               std::string systemPrompt, ToolExecutorConfig config);

  void ClearHistory() override;
  std::shared_ptr<Client> GetClient() const override;
  std::vector<Content> GetHistory(bool curated) const override;
  Result<LLMResponse> SendMessage(const Context& ctx, const std::string& text) override;
  Result<LLMResponse> SendMessageStream(const Context& ctx, const std::string& text,
                                        const LLMStreamCallback& callback) override;
  Result<LLMResponse> SendToolResults(const Context& ctx,
                                      const std::vector<ToolResult>& results) override;
  Result<LLMResponse> SendToolResultsStream(const Context& ctx,
                                            const std::vector<ToolResult>& results,
                                            const LLMStreamCallback& callback) override;

  const ToolExecutorConfig& Config() const { return config_; }
  // Replaces the system prompt of later requests, here and in the client.
  void setSystemPrompt(std::string prompt);
  std::string SystemPrompt() const;
  // The declarations every request carries.
  std::vector<Tool> toolDeclarations() const { return convertRegistryToLLMTools(registry_.get()); }

 private:
  SendMessageParams paramsFor(std::vector<Part> message) const;
  Result<LLMResponse> sendAndParse(const Context& ctx, const SendMessageParams& params);
  Result<LLMResponse> sendAndParseStream(const Context& ctx, const SendMessageParams& params,
                                         const LLMStreamCallback& callback);

  std::shared_ptr<Client> client_;
  std::shared_ptr<const ToolRegistry> registry_;
  mutable std::mutex promptMu_;
  std::string systemPrompt_;  // under promptMu_
  ToolExecutorConfig config_;
};

// Applies the config default and, with a registry, sets the client's tools.
std::unique_ptr<ToolExecutor> NewToolExecutor(std::shared_ptr<Client> client,
                                              std::shared_ptr<const ToolRegistry> registry,
                                              std::string systemPrompt,
                                              std::optional<ToolExecutorConfig> config);

// Text for log lines: texts and "[ToolResult: name -> map[...]]", joined with spaces.
std::string extractMessageText(const std::vector<Part>& parts);

}  // namespace tovi::llm
