/*
 * Checks how a provider's error body is reduced to one readable message and an optional code,
 * whether it is a JSON error object, an HTML page or plain text, and that long messages are
 * shortened without splitting a UTF-8 character.
 */
#include "llm/error_body.h"

#include <gtest/gtest.h>

namespace tovi::llm {
namespace {

TEST(SummarizeErrorBody, SaysWhatTheProviderSaidInOneLine) {
  struct Case {
    std::string name;
    std::string body;
    std::string message;
    std::string code;
  };
  // The title is found even behind a style block and a 5000-byte body, and its &amp; entity comes
  // out as a plain ampersand.
  const std::string page =
      "<!DOCTYPE html>\n<html><head><style>body{color:red}</style>\n"
      "<title>502 Bad &amp; Gateway</title></head><body>" +
      std::string(5000, 'x') + "</body></html>";
  const std::vector<Case> cases = {
      {"openai error object",
       R"({"error":{"message":"Incorrect API key provided: sk-ab***","type":"invalid_request_error","code":"invalid_api_key"}})",
       "Incorrect API key provided: sk-ab***", "invalid_api_key"},
      {"type when there is no code", R"({"error":{"message":"Too long","type":"context_length"}})",
       "Too long", "context_length"},
      {"numeric code", R"({"error":{"message":"Busy","code":1302}})", "Busy", "1302"},
      {"error as a string", R"({"error":"model 'x' not found"})", "model 'x' not found", ""},
      {"top-level message", R"({"message":"Unauthorized","status":401})", "Unauthorized", ""},
      {"other JSON shown compactly", R"({"oops": [1, 2]})", R"({"oops":[1,2]})", ""},
      {"html title", page, "502 Bad & Gateway", ""},
      {"html without title",
       "<html><body>\n<h1>Service\n  Unavailable</h1><p>later</p></body></html>",
       "Service Unavailable", ""},
      {"plain text first line", "\n\nupstream connect error\nreset reason: overflow\n",
       "upstream connect error", ""},
      {"control characters removed", "bad\x1b[2J\x1b]0;title\x07 thing\r", "bad thing", ""},
      {"empty", "  \n", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorBodySummary s = summarizeErrorBody(c.body);
    EXPECT_EQ(s.Message, c.message);
    EXPECT_EQ(s.Code, c.code);
  }
}

TEST(SummarizeErrorBody, LongMessagesAreCutAtACharacterBoundary) {
  // Each é is two bytes in UTF-8, so the limit falls inside the first one; the whole character is
  // dropped and an ellipsis added instead.
  std::string body =
      R"({"error":{"message":")" + std::string(kMaxErrorSummary - 1, 'a') + "éééé\"}}";
  ErrorBodySummary s = summarizeErrorBody(body);
  EXPECT_EQ(s.Message, std::string(kMaxErrorSummary - 1, 'a') + "…");
}

}  // namespace
}  // namespace tovi::llm
