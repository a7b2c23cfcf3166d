// Non-streamed chat responses, with native and with prompt-based tool calling.
#include "chat_clients.h"
#include "fuzz_support.h"

using namespace tovi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::asText(data, size);
  const auto& client = fuzz::chooseChatClient(input);
  // The first byte was already taken by chooseChatClient to pick native or prompt-based tool
  // calling, so the parser sees only the rest.
  auto result = client.parseResponse(input);
  if (result) {
    for (const auto& cand : result->Candidates) {
      // Each parsed candidate's content must survive its stored form; if unmarshalContents cannot
      // read it back, the target traps.
      std::string stored = llm::marshalContents({cand.Content});
      if (!llm::unmarshalContents(stored)) __builtin_trap();
    }
  }
  return 0;
}
