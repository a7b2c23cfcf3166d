/*
 * Builds ConfigError values for the two provider problems the interface explains. Each carries a
 * message, details and a multi-line suggestion that names the file to edit and shows a JSON
 * example. Both builders render that example through providerExample, and both fall back to the
 * default path under /etc when no path is given.
 */
#include "config/errors.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/json.h"

namespace tovi::config {
namespace {

constexpr std::string_view kExampleBaseURL = "https://api.example.com/v1";

// Every line of text, the first included, gets the prefix, so the example lines up
// under the "Example:" heading it follows.
std::string indentLines(std::string_view text, std::string_view prefix) {
  std::string out;
  bool lineStart = true;
  // Example: text "a\nb" with a two-space prefix gives "  a\n  b". A trailing newline gets no
  // prefix after it, since the prefix is only added in front of a following character.
  for (char c : text) {
    if (lineStart) out += prefix;
    out += c;
    lineStart = c == '\n';
  }
  return out;
}

// OrderedJson keeps insertion order, so the dump shows active_provider before providers, and the
// entry's keys appear in the order written here. withLimits adds max_tokens and temperature.
json::OrderedJson providerExample(const ProviderType& provider, bool withLimits) {
  json::OrderedJson entry;
  entry["api_key"] = "your-api-key";
  entry["base_url"] = kExampleBaseURL;
  entry["model"] = "model-name";
  if (withLimits) {
    entry["max_tokens"] = 4096;
    entry["temperature"] = 0.7;
  }
  json::OrderedJson example;
  example["active_provider"] = provider;
  example["providers"][provider] = std::move(entry);
  return example;
}

std::string pathOrDefault(std::string_view path) {
  if (!path.empty()) return std::string(path);
  return fmt::format("/etc/{}/config.json", ConfigDirName);
}

}  // namespace

// The base class is initialized before the members, so message is copied into ErrorInfo while it
// is still intact and only afterwards moved into Message.
ConfigError::ConfigError(ConfigErrorCode code, std::string message, ProviderType provider,
                         std::string details, std::string suggestion)
    : ErrorInfo(message),
      Code(std::move(code)),
      Message(std::move(message)),
      Provider(std::move(provider)),
      Details(std::move(details)),
      Suggestion(std::move(suggestion)) {}

Error newConfigError(std::string_view code, std::string message, ProviderType provider,
                     std::string details, std::string suggestion) {
  return Error::of<ConfigError>(ConfigErrorCode(code), std::move(message), std::move(provider),
                                std::move(details), std::move(suggestion));
}

Error NewAPIKeyMissingError(const ProviderType& provider, std::string_view configPath) {
  std::string suggestion = fmt::format("Please configure API Key for {}:\n\n", provider);
  suggestion += "Edit config file:\n";
  suggestion += fmt::format("  Config path: {}\n", pathOrDefault(configPath));
  suggestion += "  Example:\n";
  // The example is indented by two spaces so it sits under the indented "Example:" heading.
  suggestion += indentLines(json::dump(providerExample(provider, false), 2), "  ");
  suggestion += "\n";
  return newConfigError(ErrCodeNoAPIKey, fmt::format("{} API Key not configured", provider),
                        provider,
                        fmt::format("Provider '{}' requires a valid API Key to work", provider),
                        std::move(suggestion));
}

Error NewProviderNotConfiguredError(const ProviderType& provider, std::string_view configPath,
                                    const std::vector<std::string>& configured) {
  std::string suggestion;
  // With configured providers a and b, the text starts "Set "active_provider" to one of the
  // configured providers (a, b)," and goes on with "or add ...". With none configured it starts
  // "Please add ...".
  if (!configured.empty()) {
    suggestion += fmt::format("Set \"active_provider\" to one of the configured providers ({}),\n",
                              fmt::join(configured, ", "));
    suggestion += "or ";
  } else {
    suggestion += "Please ";
  }
  suggestion += fmt::format("add {} configuration to config file:\n\n", provider);
  suggestion += fmt::format("Config path: {}\n\n", pathOrDefault(configPath));
  suggestion += "Example:\n";
  suggestion += json::dump(providerExample(provider, true), 2);
  suggestion += "\n";
  std::string details;
  // Details stay empty when the file holds no providers.
  if (!configured.empty()) {
    details = fmt::format("Configured providers: {}", fmt::join(configured, ", "));
  }
  return newConfigError(ErrCodeProviderNotFound,
                        fmt::format("Provider '{}' not configured", provider), provider,
                        std::move(details), std::move(suggestion));
}

}  // namespace tovi::config
