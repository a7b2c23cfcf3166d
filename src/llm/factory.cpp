/*
 * Builds an OpenAI-compatible client from one provider's settings. The base URL and model come
 * from the settings or the provider's built-in defaults, and the API key is checked. The request
 * config and compatibility switches are then derived from the settings before NewOpenAIClient is
 * called. NewClientFromAgentConfig validates the whole configuration, picks the provider name and
 * its settings, then passes them to NewClientFromConfig.
 */
#include "llm/factory.h"

#include <fmt/format.h>

#include "llm/log.h"
#include "llm/provider_openai.h"

namespace tovi::llm {

namespace {

using detail::moduleLog;

// Native tool calling is assumed unless the settings turn it off, in which case tools travel
// through the prompt instead.
bool resolveToolCallSupport(const config::LLMConfig& settings) {
  return settings.SupportToolCall.value_or(true);
}

constexpr std::string_view kChatPath = "/chat/completions";

// The client adds the chat path itself; a base URL copied whole from a provider's
// documentation already ends in it, and would otherwise ask for a page that is not there.
std::string withoutChatPath(const std::string& provider, std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  // Trailing slashes go first, so a base ending in /v1/chat/completions/ becomes one ending in
  // /v1; a URL that is exactly the chat path is left alone, because the match needs something
  // before the path.
  if (url.size() > kChatPath.size() &&
      url.compare(url.size() - kChatPath.size(), kChatPath.size(), kChatPath) == 0) {
    std::string shortened = url.substr(0, url.size() - kChatPath.size());
    moduleLog.Info("base_url of provider {} ends in {}; using {} (the path is added to every request)",
               provider, kChatPath, shortened);
    return shortened;
  }
  return url;
}

}  // namespace

Result<std::shared_ptr<Client>> NewClientFromConfig(const std::string& provider,
                                                    const config::LLMConfig* settings,
                                                    const std::string& systemPrompt) {
  if (!settings) return Error("LLM config cannot be nil");
  auto defaults = getProviderDefaults(provider);
  std::string baseURL = withoutChatPath(provider, settings->BaseURL);
  // The configured URL, after shortening, wins; the provider default only fills an empty one, and
  // a provider without defaults gets none.
  if (baseURL.empty() && defaults) baseURL = defaults->BaseURL;
  if (baseURL.empty()) return Error(fmt::format("base_url is required for provider: {}", provider));
  std::string model = settings->Model;
  if (model.empty() && defaults) model = defaults->Model;
  if (model.empty()) return Error(fmt::format("model is required for provider: {}", provider));
  // config::ProviderOllama never needs a key, whatever its settings say.
  bool skipKey = settings->SkipAPIKeyValidation || provider == config::ProviderOllama;
  if (settings->APIKey.empty() && !skipKey) return config::NewAPIKeyMissingError(provider);

  GenerateContentConfig cfg;
  cfg.Temperature = settings->Temperature;
  cfg.MaxTokens = settings->MaxTokens;
  cfg.SystemInstruction = systemPrompt;

  CompatibilityMode compat;
  compat.SkipAPIKeyValidation = skipKey;
  // Stream options are sent only when the provider is config::ProviderOpenAI.
  compat.DisableStreamOptions = provider != config::ProviderOpenAI;
  compat.UsePromptBasedTools = !resolveToolCallSupport(*settings);
  compat.PromptToolsConfig = DefaultPromptToolsConfig();
  compat.EnableReasoningContent = settings->EnableReasoningContent;

  // No custom headers are passed; the provider name and the timeout are set on the built client
  // afterwards.
  auto client = NewOpenAIClient(settings->APIKey, baseURL, model, cfg, {}, compat);
  if (!client) return client.error();
  (*client)->setProviderName(provider);
  (*client)->setRequestTimeout(std::chrono::seconds(settings->requestTimeoutSeconds()));
  return std::shared_ptr<Client>(std::move(*client));
}

Result<std::shared_ptr<Client>> NewClientFromAgentConfig(const config::AgentConfig* config,
                                                         const std::string& systemPrompt) {
  if (!config) {
    return config::newConfigError(config::ErrCodeInvalidConfig, "agent config cannot be nil");
  }
  if (auto err = config::ValidateConfig(config)) return err;
  std::string provider = config->ActiveProvider;
  // When no active provider is named and exactly one is configured, that provider's name is used
  // for the client and for the not-configured error; the settings themselves still come from
  // GetActiveConfig.
  if (provider.empty() && config->Providers.size() == 1)
    provider = config->Providers.begin()->first;
  auto settings = config->GetActiveConfig();
  if (!settings) return config::NewProviderNotConfiguredError(provider, config->SourcePath);
  return NewClientFromConfig(provider, &*settings, systemPrompt);
}

}  // namespace tovi::llm
