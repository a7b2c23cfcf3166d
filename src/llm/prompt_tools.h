// Tool calling for models without native support: the tools are described in the
// system prompt, the model answers with a JSON object of tool calls that is found in
// its text, and tool results go back as a Markdown user message.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "llm/types.h"

namespace tovi::llm {

struct PromptToolsConfig {
  std::string ToolCallFormat = "json";  // the only format
  bool StrictParsing = false;
};

PromptToolsConfig DefaultPromptToolsConfig();

// The section appended to the system prompt; empty when there are no tools.
std::string ToolsToPrompt(const std::vector<Tool>& tools, const PromptToolsConfig& config);

struct ParsedPromptToolCalls {
  std::vector<FunctionCall> Calls;
  std::string Remaining;
  tovi::Error Error;
};

// Finds the tool-call object in text (a fenced block first, else a bare object).
ParsedPromptToolCalls ParsePromptToolCalls(std::string_view text, const PromptToolsConfig* config);

// The user message that carries tool results.
std::string BuildToolResultMessage(const std::vector<FunctionResponse>& responses);

}  // namespace tovi::llm
