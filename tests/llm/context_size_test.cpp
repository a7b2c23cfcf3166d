/*
 * Checks which errors count as a request too long for the model's context, and that size estimates
 * count JSON escaping and tool payloads before bytes are turned into tokens.
 */
#include "llm/context_size.h"

#include <gtest/gtest.h>

#include "llm/retry.h"

namespace tovi::llm {
namespace {

TEST(ContextSize, RecognisesOnlyRefusalsForLength) {
  struct Case {
    Error err;
    bool tooLong;
  };
  // Status 413 and length wording count even when wrapped, while a 429 about tokens per minute,
  // other 400s and a plain error that only mentions a context window do not.
  const Case cases[] = {
      {newApiError(400, "status 400: This model's maximum context length is 8192 tokens"), true},
      {wrap("LLM error", newApiError(400, R"(status 400: {"code":"context_length_exceeded"})")),
       true},
      {newApiError(413, "status 413: Request too large"), true},
      {newApiError(400, "status 400: invalid tool schema"), false},
      {newApiError(429, "status 429: too many tokens per minute"), false},
      {wrap("LLM stream error", Error("context_length_exceeded")), true},
      {Error("the context window is a fine thing"), false},
      {Error(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isContextLengthError(c.err), c.tooLong) << c.err.message();
}

TEST(ContextSize, EstimateCountsEscapesAndToolTraffic) {
  Part quote;
  quote.Text = std::string(100, '"');
  EXPECT_GE(estimatePartBytes(quote), 200u);  // each quote is escaped on the wire
  Part result;
  result.FunctionResponse = FunctionResponse{"f", {{"result", std::string(1000, 'x')}}, "id"};
  EXPECT_GE(estimateContentBytes(Content{"user", {result}}), 1000u);
  EXPECT_EQ(tokensForBytes(0), 0u);
  EXPECT_EQ(tokensForBytes(5), 2u);
}

}  // namespace
}  // namespace tovi::llm
