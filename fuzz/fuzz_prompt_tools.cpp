// Tool calls found in the text of a model without native tool calling.
#include "fuzz_support.h"
#include "llm/prompt_tools.h"

using namespace tovi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::asText(data, size);
  llm::PromptToolsConfig config = llm::DefaultPromptToolsConfig();
  config.StrictParsing = fuzz::takeByte(input) & 1;
  auto parsed = llm::ParsePromptToolCalls(input, &config);
  // The rest of the text never grows beyond what came in.
  if (parsed.Remaining.size() > input.size()) __builtin_trap();
  for (const auto& call : parsed.Calls) {
    llm::Part part;
    part.FunctionCall = call;
    (void)json::dump(llm::partToJson(part));
  }
  return 0;
}
