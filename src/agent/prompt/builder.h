// The main agent's system prompt: role, platform, host environment, tool guidance,
// safety rules, the user's and the project's rules, and the ReAct working method.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "config/config.h"
#include "tools/registry.h"

namespace tovi::prompt {

// The distribution this build targets; selects the platform section.
inline constexpr std::string_view kDistribution = "halvoraos";

// Gathers the host facts; the default runs config::GetEnvironmentInfo.
using EnvironmentGatherer = std::function<config::EnvironmentInfo()>;

// The prompt in the pieces around its environment section, so that the current
// directory it names can follow the shell from request to request without gathering
// the host facts or reading the project rules again.
struct SystemPrompt {
  std::string head;
  std::shared_ptr<const config::EnvironmentInfo> environment;  // null without a configuration
  std::string tail;

  // The whole prompt; a non-empty workDir replaces the environment's current directory.
  std::string Render(const std::string& workDir = "") const;
};

class Builder {
 public:
  // Either may be null. The configuration is not const: the environment facts are
  // gathered once and cached on it for later builds.
  Builder(config::AgentConfig* config, const tools::Registry* registry,
          EnvironmentGatherer gather = {});

  // Fails only when the project rules cannot be loaded.
  Result<std::string> Build() const;
  Result<SystemPrompt> buildParts() const;

 private:
  config::AgentConfig* config_;
  const tools::Registry* registry_;
  EnvironmentGatherer gather_;
};

std::unique_ptr<Builder> NewBuilder(config::AgentConfig* config, const tools::Registry* registry);

// The ReAct section alone; tools (when a registry is given) listed sorted by name.
std::string BuildReActPrompt(const tools::Registry* registry);

// The platform section for a distribution identifier; unknown ones get ValdrinOS.
std::string platformSection(std::string_view distribution);

}  // namespace tovi::prompt
