// The client for endpoints that speak the OpenAI chat-completions protocol (OpenAI,
// glm, DeepSeek, a local Ollama or any compatible service), plain and streamed.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/background.h"
#include "base/context.h"
#include "http/client.h"
#include "llm/client.h"
#include "llm/prompt_tools.h"
#include "llm/retry.h"

namespace tovi::llm {

struct CompatibilityMode {
  bool SkipAPIKeyValidation = false;
  bool UseAzureAuth = false;
  std::string AzureAPIVersion;
  bool DisableStreamOptions = false;
  std::string CustomAuthHeader;
  std::string Organization;
  bool UsePromptBasedTools = false;
  std::optional<llm::PromptToolsConfig> PromptToolsConfig;
  bool EnableReasoningContent = false;
};

// The endpoint and model used when the configuration leaves them empty.
struct ProviderDefaults {
  std::string BaseURL;
  std::string Model;
};
// None for provider names without defaults.
std::optional<ProviderDefaults> getProviderDefaults(std::string_view provider);

// Public endpoints of the known providers (settings of this program).
inline constexpr std::string_view kOpenAIBaseURL = "https://api.openai.com/v1";
inline constexpr std::string_view kGLMBaseURL = "https://open.bigmodel.cn/api/paas/v4";
inline constexpr std::string_view kDeepSeekBaseURL = "https://api.deepseek.com/v1";
inline constexpr std::string_view kOllamaBaseURL = "http://127.0.0.1:11434/v1";
inline constexpr std::string_view kDefaultOpenAIModel = "gpt-4-turbo";

// A streamed line may be this long (with its line feed). Far above typical SSE lines,
// since a model may send a large tool argument in one delta, yet still a bound.
inline constexpr size_t kMaxStreamLine = 16u << 20;

// Removes a closing "</answer>" (with a line feed before it, if any).
std::string CleanResponseText(std::string_view text);
// The same, made in place: the text of a long streamed answer is not copied.
void cleanResponseTextInPlace(std::string& text);

// "stop"/"tool_calls" → STOP, "length" → MAX_TOKENS, "content_filter" → SAFETY, other
// strings → OTHER; empty when the value is not a string.
FinishReason convertFinishReason(const json::Json& value);

class OpenAIClient : public BaseClient {
 public:
  OpenAIClient(std::string apiKey, std::string baseURL, std::string model,
               GenerateContentConfig config, std::map<std::string, std::string> customHeaders,
               CompatibilityMode compat);
  // Cancels running streams and waits for their tasks.
  ~OpenAIClient() override;

  Result<GenerateContentResponse> SendMessage(const Context& ctx,
                                              const SendMessageParams& params) override;
  Result<std::shared_ptr<StreamEventQueue>> SendMessageStream(
      const Context& ctx, const SendMessageParams& params) override;

  // Waits between attempts; tests shorten or observe them.
  void setRetryOptions(RetryOptions backoff, ContentRetryOptions content);
  // The name errors show for this endpoint (the configured provider); set before use.
  void setProviderName(std::string name) { providerName_ = std::move(name); }
  const std::string& providerName() const { return providerName_; }
  // How long a request may go without receiving a byte; zero waits for ever. Set
  // before use.
  void setRequestTimeout(std::chrono::milliseconds timeout) { requestTimeout_ = timeout; }

  // The APIError for an unsuccessful status: the provider's own message, not its body.
  Error apiError(int status, std::string_view body, const std::string& url) const;
  // For a request ended by its read timeout, the error that says so; empty otherwise.
  Error silenceError(const Error& err) const;

  const std::string& BaseURL() const { return baseURL_; }
  const std::string& Model() const { return model_; }
  const CompatibilityMode& compat() const { return compat_; }

  // The pieces of a request, exposed for tests.
  json::Json buildRequest(const SendMessageParams& params) const;
  json::Json buildMessages(const GenerateContentConfig& config) const;
  std::vector<json::Json> convertContentToOpenAIMessages(const Content& content) const;
  json::Json convertContentToOpenAIMessage(const Content& content) const;
  http::Headers setRequestHeaders() const;
  std::string chatURL() const;
  Result<GenerateContentResponse> parseResponse(std::string_view body) const;
  Candidate parseCandidate(const json::Json& message, const json::Json& choice) const;
  Candidate parsePromptBasedToolCalls(Candidate candidate) const;
  using Emit = std::function<void(StreamEvent)>;
  // A whole event-stream body of a successful response, read as a streamed call reads
  // it piece by piece; for tests and fuzzing.
  Result<GenerateContentResponse> parseStreamBody(std::string_view body, const Emit& emit) const;

 private:
  struct StreamState;

  Result<GenerateContentResponse> makeAPICall(const Context& ctx, const json::Json& body) const;
  void streamTask(const Context& ctx, SendMessageParams params,
                  const std::shared_ptr<StreamEventQueue>& queue);
  Result<GenerateContentResponse> makeStreamingAPICall(const Context& ctx, const json::Json& body,
                                                       const Emit& emit) const;
  Error processStreamLine(StreamState& st, std::string_view line, const Emit& emit) const;
  Result<GenerateContentResponse> finishStream(StreamState& st, const Error& readErr,
                                               const Emit& emit) const;

  std::string apiKey_;
  std::string baseURL_;
  std::string model_;
  std::map<std::string, std::string> customHeaders_;
  CompatibilityMode compat_;
  std::string providerName_ = "OpenAI";
  std::chrono::milliseconds requestTimeout_{0};
  RetryOptions backoff_;
  ContentRetryOptions contentRetry_;

  // Ends every stream still running when the client goes away.
  Context life_ = Context::withCancel(Context::background());
  BackgroundTasks streams_;
};

// "API key is required" for an empty key unless SkipAPIKeyValidation; defaults for an
// empty base URL (OpenAI), model ("gpt-4-turbo") and config (0.7, 0.95, 4096 tokens).
Result<std::unique_ptr<OpenAIClient>> NewOpenAIClient(
    std::string apiKey, std::string baseURL, std::string model,
    std::optional<GenerateContentConfig> config, std::map<std::string, std::string> customHeaders,
    CompatibilityMode compat);

}  // namespace tovi::llm
