// Builds the model client from the configuration file's provider settings.
#pragma once

#include <memory>
#include <string>

#include "config/config.h"
#include "llm/types.h"

namespace tovi::llm {

// The client for one provider's settings (nullptr: none), with the system prompt as
// the default system instruction.
Result<std::shared_ptr<Client>> NewClientFromConfig(const std::string& provider,
                                                    const config::LLMConfig* settings,
                                                    const std::string& systemPrompt);

// The client for the active provider of the configuration (nullptr: none).
Result<std::shared_ptr<Client>> NewClientFromAgentConfig(const config::AgentConfig* config,
                                                         const std::string& systemPrompt);

}  // namespace tovi::llm
