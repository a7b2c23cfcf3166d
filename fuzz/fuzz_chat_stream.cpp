// The chat stream processor: an event-stream body as a chat endpoint might send it.
// The first byte chooses native or prompt-based tool calling.
#include "fuzz_support.h"
#include "llm/provider_openai.h"

using namespace tovi;

namespace {

std::unique_ptr<llm::OpenAIClient> makeClient(bool promptTools) {
  llm::CompatibilityMode compat;
  compat.UsePromptBasedTools = promptTools;
  auto client =
      llm::NewOpenAIClient("key", "http://127.0.0.1:9/v1", "model", std::nullopt, {}, compat);
  if (!client) __builtin_trap();
  return std::move(*client);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::logEverythingNowhere();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto native = makeClient(false);
  static const auto promptBased = makeClient(true);
  std::string_view input = fuzz::asText(data, size);
  const auto& client = (fuzz::takeByte(input) & 1) ? promptBased : native;
  size_t events = 0;
  auto result = client->parseStreamBody(input, [&](llm::StreamEvent) { ++events; });
  if (result) {
    for (const auto& cand : result->Candidates) {
      // The answer is stored in sessions: its stored form must read back.
      std::string stored = llm::MarshalContents({cand.Content});
      if (!llm::UnmarshalContents(stored)) __builtin_trap();
    }
  }
  return 0;
}
