// Configuration problems that the interface explains to the user: a short message plus
// the fields the welcome screen shows beside it (details and a multi-line suggestion).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tovi::config {

// A provider is named by its key under "providers"; any text is allowed.
using ProviderType = std::string;

inline constexpr std::string_view ProviderOpenAI = "openai";
inline constexpr std::string_view ProviderGLM = "glm";
inline constexpr std::string_view ProviderDeepSeek = "deepseek";
inline constexpr std::string_view ProviderOllama = "ollama";

using ConfigErrorCode = std::string;

inline constexpr std::string_view ErrCodeNoAPIKey = "NO_API_KEY";
inline constexpr std::string_view ErrCodeProviderNotFound = "PROVIDER_NOT_FOUND";
inline constexpr std::string_view ErrCodeInvalidConfig = "INVALID_CONFIG";

// The directory below /etc that holds config.json and subagents.json.
inline constexpr std::string_view ConfigDirName = "tovi_agent";

// Its error text is Message alone; callers find it with as<ConfigError>(err) to show
// the other fields.
class ConfigError : public ErrorInfo {
 public:
  ConfigError(ConfigErrorCode code, std::string message, ProviderType provider = {},
              std::string details = {}, std::string suggestion = {});

  const ConfigErrorCode Code;
  const std::string Message;
  const ProviderType Provider;
  const std::string Details;
  const std::string Suggestion;
};

// Builds an Error holding a ConfigError.
Error newConfigError(std::string_view code, std::string message, ProviderType provider = {},
                     std::string details = {}, std::string suggestion = {});

// configPath names the file to edit; empty: the default path. configured lists the
// providers the file does hold, so a misspelt name can be told apart from a missing one.
Error NewAPIKeyMissingError(const ProviderType& provider, std::string_view configPath = {});
Error NewProviderNotConfiguredError(const ProviderType& provider, std::string_view configPath = {},
                                    const std::vector<std::string>& configured = {});

}  // namespace tovi::config
