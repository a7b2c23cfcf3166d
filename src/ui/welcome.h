// The first entry of the transcript: what the assistant has available, or why it is
// missing and how to fix that.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "config/config.h"

namespace tovi::agent {
class VavedAviAgent;
}

namespace tovi::ui {

// What the welcome screen tells about an assembled agent, read through its accessors.
struct WelcomeFacts {
  std::string provider;                // formatLLMProvider's line
  std::vector<std::string> toolNames;  // the main registry, sub-agent tools included
  std::vector<std::string> subAgentNames;
  std::vector<std::string> subAgentToolNames;  // every sub-agent's private registry
  std::vector<std::string> mcpServers;
  int mcpToolsAvailable = 0;  // 0: the line is left out
  int mcpStarting = 0;        // servers not yet ready or failed; 0: the line is left out
  struct Warning {
    std::string component, name, message;
    bool isError = false;
  };
  std::vector<Warning> warnings;
  // The provider is the demo sandbox's scripted server (scripts/run.sh names it so):
  // whoever tries it must not take its answers for a model's.
  bool demoSandbox = false;
};

// The provider name scripts/run.sh gives its scripted demo server.
inline constexpr const char* kDemoSandboxProvider = "demo-sandbox";

WelcomeFacts welcomeFactsOf(const agent::VavedAviAgent& agent);

// With no agent: the basic welcome.
std::string GenerateWelcomeMessage(const agent::VavedAviAgent* agent);
std::string GenerateWelcomeMessage(const WelcomeFacts& facts);
// "Provider: %s | Model: %s | Temp: %.1f", or the active provider "(not configured)".
std::string formatLLMProvider(const config::AgentConfig& cfg);
std::string generateBasicWelcome();
// Explains why the assistant could not be built; a configuration problem is shown with
// its details and suggested fix.
std::string GenerateConfigErrorWelcome(const Error& err);
std::string generateQuickStartSection();

}  // namespace tovi::ui
