// The chat client in both tool-calling modes, for the targets that parse model replies.
#pragma once

#include <memory>
#include <string_view>

#include "fuzz_support.h"
#include "llm/provider_openai.h"

namespace tovi::fuzz {

inline std::unique_ptr<llm::OpenAIClient> makeChatClient(bool promptTools) {
  llm::CompatibilityMode compat;
  compat.UsePromptBasedTools = promptTools;
  auto client =
      llm::NewOpenAIClient("key", "http://127.0.0.1:9/v1", "model", std::nullopt, {}, compat);
  if (!client) __builtin_trap();
  return std::move(*client);
}

// The first byte of the input chooses native or prompt-based tool calling.
inline const llm::OpenAIClient& chooseChatClient(std::string_view& input) {
  static const auto native = makeChatClient(false);
  static const auto promptBased = makeChatClient(true);
  return (takeByte(input) & 1) ? *promptBased : *native;
}

}  // namespace tovi::fuzz
