// The chat stream processor: an event-stream body as a chat endpoint might send it.
// The first byte chooses native or prompt-based tool calling.
#include "chat_clients.h"
#include "fuzz_support.h"

using namespace tovi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::asText(data, size);
  const auto& client = fuzz::chooseChatClient(input);
  size_t events = 0;
  auto result = client.parseStreamBody(input, [&](llm::StreamEvent) { ++events; });
  if (result) {
    for (const auto& cand : result->Candidates) {
      // The answer is stored in sessions: its stored form must read back.
      std::string stored = llm::marshalContents({cand.Content});
      if (!llm::unmarshalContents(stored)) __builtin_trap();
    }
  }
  return 0;
}
