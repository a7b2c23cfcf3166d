/*
 * Tests the non-streaming OpenAI-style client: how config and history become a request body, how
 * each kind of content part maps to chat messages, which auth headers each compatibility mode
 * sends, and how responses are parsed. The fixture-based tests send real requests to a local fake
 * chat server, with retry waits recorded instead of slept, to check paths, headers, retries, error
 * messages and what stays in the history.
 */
#include <gtest/gtest.h>

#include "llm/provider_openai.h"
#include "llm_test_util.h"

namespace tovi::llm {
namespace {

using namespace testing;
using tovi::testing::FakeChatServer;
using tovi::testing::FakeReply;

class OpenAIClientTest : public ::testing::Test {
 protected:
  // start returns an error value, which is empty once the server is listening.
  void SetUp() override { ASSERT_FALSE(server.start()); }
  FakeChatServer server;
};

TEST(NewOpenAIClient, Defaults) {
  // Without SkipAPIKeyValidation an empty key is refused; with it, the empty base URL and model
  // fall back to the defaults checked below.
  EXPECT_EQ(NewOpenAIClient("", "", "", {}, {}, {}).error().message(), "API key is required");
  CompatibilityMode skip;
  skip.SkipAPIKeyValidation = true;
  auto c = NewOpenAIClient("", "", "", {}, {}, skip);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ((*c)->BaseURL(), "https://api.openai.com/v1");
  EXPECT_EQ((*c)->Model(), "gpt-4-turbo");
  auto cfg = (*c)->getDefaultConfig();
  EXPECT_DOUBLE_EQ(cfg.Temperature, 0.7);
  EXPECT_DOUBLE_EQ(cfg.TopP, 0.95);
  EXPECT_EQ(cfg.MaxTokens, 4096);
  // Of the two trailing slashes only one is removed, so the base URL still ends in one.
  auto trimmed = NewOpenAIClient("k", "http://h/v1//", "m", {}, {}, {});
  EXPECT_EQ((*trimmed)->BaseURL(), "http://h/v1/");
}

TEST(BuildRequest, BodyKeysToolsAndZeroSettings) {
  GenerateContentConfig cfg;
  cfg.SystemInstruction = "be <brief>";
  cfg.Temperature = 0;  // not sent: the provider's default applies
  cfg.TopP = 0.5;
  cfg.TopK = 7;  // never sent
  cfg.MaxTokens = 100;
  cfg.StopSequences = {"END"};
  cfg.Tools = {Tool{{FunctionDeclaration{"run", "Run it", Json{{"type", "object"}}}}}};
  auto client = newClient("http://h/v1", {}, cfg);
  client->AddHistory(Content{"user", userText("hi & bye")});
  // Empty params mean the client's default config and model are used, and the history follows the
  // system message.
  Json body = client->buildRequest(SendMessageParams{});
  Json want = {{"model", "test-model"},
               {"messages", Json::array({{{"role", "system"}, {"content", "be <brief>"}},
                                         {{"role", "user"}, {"content", "hi & bye"}}})},
               {"top_p", 0.5},
               {"max_tokens", 100},
               {"stop", {"END"}},
               {"tools", Json::array({{{"type", "function"},
                                       {"function",
                                        {{"name", "run"},
                                         {"description", "Run it"},
                                         {"parameters", {{"type", "object"}}}}}}})},
               {"tool_choice", "auto"}};
  EXPECT_EQ(body, want);
  // Keys in byte order and HTML-sensitive characters escaped in the text sent.
  std::string text = json::dump(body);
  EXPECT_LT(text.find("\"max_tokens\""), text.find("\"messages\""));
  EXPECT_LT(text.find("\"messages\""), text.find("\"model\""));
  EXPECT_NE(text.find("hi \\u0026 bye"), std::string::npos);

  // A request's own config replaces the defaults, but the system text stays the client's.
  SendMessageParams own;
  own.Model = "other";
  own.Config = std::make_shared<GenerateContentConfig>();
  own.Config->SystemInstruction = "ignored";
  own.Config->Temperature = 0.2;
  // The own config declares no tools, so neither tools nor tool_choice appear even though the
  // client's default has one.
  Json body2 = client->buildRequest(own);
  EXPECT_EQ(body2["model"], "other");
  EXPECT_EQ(body2["temperature"], 0.2);
  EXPECT_FALSE(body2.contains("tools"));
  EXPECT_EQ(body2["messages"][0]["content"], "be <brief>");
}

TEST(ConvertContent, MessageRules) {
  CompatibilityMode reasoning;
  reasoning.EnableReasoningContent = true;
  // EnableReasoningContent makes thoughts in model turns go out as reasoning_content.
  auto client = newClient("http://h/v1", reasoning);
  CompatibilityMode prompt;
  prompt.UsePromptBasedTools = true;
  auto promptClient = newClient("http://h/v1", prompt);

  Part text;
  text.Text = "a";
  Part thought;
  thought.Thought = "r";
  Part call;
  call.FunctionCall = FunctionCall{"run", Json{{"cmd", "ls<1>"}}, "c1"};
  Part noArgs;
  // A call with null arguments is sent with the string null as its arguments, and an assistant
  // message with no text gets an empty content string.
  noArgs.FunctionCall = FunctionCall{"ping", Json(), "c2"};
  Part resp1;
  resp1.FunctionResponse = FunctionResponse{"run", Json{{"result", "x&y"}}, "c1"};
  Part resp2;
  resp2.FunctionResponse = FunctionResponse{"ping", Json{{"result", "pong"}}, "c2"};
  Part image;
  image.InlineData = InlineData{"image/png", "QUJD"};
  Part look;
  look.Text = "look";

  Json toolCall = {
      {"id", "c1"},
      {"type", "function"},
      {"function", {{"name", "run"}, {"arguments", "{\"cmd\":\"ls\\u003c1\\u003e\"}"}}}};
  // In a user turn holding function responses only the responses are sent, one tool message each,
  // and text beside them is dropped whether before or after; a user turn with only a thought keeps
  // just its role.
  struct Case {
    const char* name;
    const OpenAIClient* client;
    Content content;
    std::vector<Json> want;
  } cases[] = {
      {"text, reasoning and a call",
       client.get(),
       Content{"model", {text, thought, call}},
       {{{"role", "assistant"},
         {"content", "a"},
         {"tool_calls", Json::array({toolCall})},
         {"reasoning_content", "r"}}}},
      {"only a call, no arguments",
       client.get(),
       Content{"model", {noArgs}},
       {{{"role", "assistant"},
         {"content", ""},
         {"tool_calls",
          Json::array({{{"id", "c2"},
                        {"type", "function"},
                        {"function", {{"name", "ping"}, {"arguments", "null"}}}}})}}}},
      {"two responses become two tool messages",
       client.get(),
       Content{"user", {text, resp1, resp2}},
       {{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "{\"result\":\"x\\u0026y\"}"}},
        {{"role", "tool"}, {"tool_call_id", "c2"}, {"content", "{\"result\":\"pong\"}"}}}},
      {"one response ends the message",
       client.get(),
       Content{"user", {resp1, text}},
       {{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "{\"result\":\"x\\u0026y\"}"}}}},
      {"text and image",
       client.get(),
       Content{"user", {look, image}},
       {{{"role", "user"},
         {"content", Json::array({{{"type", "text"}, {"text", "look"}},
                                  {{"type", "image_url"},
                                   {"image_url", {{"url", "data:image/png;base64,QUJD"}}}}})}}}},
      {"reasoning not sent for a user turn",
       client.get(),
       Content{"user", {thought}},
       {{{"role", "user"}}}},
      {"prompt-based: calls dropped",
       promptClient.get(),
       Content{"model", {text, call}},
       {{{"role", "assistant"}, {"content", "a"}}}},
      {"prompt-based: responses as one markdown user message",
       promptClient.get(),
       Content{"user", {resp1, resp2}},
       {{{"role", "user"},
         {"content", BuildToolResultMessage({*resp1.FunctionResponse, *resp2.FunctionResponse})}}}},
  };
  for (const auto& c : cases) {
    auto got = c.client->convertContentToOpenAIMessages(c.content);
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.want[i]) << c.name;
  }
}

TEST(RequestHeaders, AuthVariants) {
  // Turns the header list into a map so lookups ignore order; the names checked below come out in
  // canonical capitalisation, as x-extra becomes X-Extra.
  auto headerMap = [](const http::Headers& h) {
    std::map<std::string, std::string> m;
    for (const auto& [k, v] : h) m[k] = v;
    return m;
  };
  auto plain = NewOpenAIClient("key", "http://h", "m", {}, {{"x-extra", "1"}}, {});
  auto m = headerMap((*plain)->setRequestHeaders());
  EXPECT_EQ(m["Authorization"], "Bearer key");
  EXPECT_EQ(m["Content-Type"], "application/json");
  EXPECT_EQ(m["X-Extra"], "1");

  // Azure mode sends the key as Api-Key instead of a bearer token and adds its API version to the
  // chat URL as a query parameter.
  CompatibilityMode azure;
  azure.UseAzureAuth = true;
  azure.AzureAPIVersion = "2024-01";
  azure.Organization = "org";
  auto az = NewOpenAIClient("key", "http://h", "m", {}, {}, azure);
  m = headerMap((*az)->setRequestHeaders());
  EXPECT_EQ(m["Api-Key"], "key");
  EXPECT_EQ(m.count("Authorization"), 0u);
  EXPECT_EQ(m["Openai-Organization"], "org");
  EXPECT_EQ((*az)->chatURL(), "http://h/chat/completions?api-version=2024-01");

  // A custom auth header carries the bare key under the given name, again canonicalised, and no
  // Authorization header is sent.
  CompatibilityMode custom;
  custom.CustomAuthHeader = "x-api-token";
  auto cu = NewOpenAIClient("key", "http://h", "m", {}, {}, custom);
  m = headerMap((*cu)->setRequestHeaders());
  EXPECT_EQ(m["X-Api-Token"], "key");
  EXPECT_EQ(m.count("Authorization"), 0u);
}

TEST(ParseResponse, CandidatesFinishReasonsAndArguments) {
  auto client = newClient("http://h/v1");
  // Both tool_calls and stop finish as STOP, an empty or unknown reason becomes OTHER, and a null
  // reason leaves FinishReason empty.
  for (auto [raw, want] : std::vector<std::pair<Json, std::string>>{{"tool_calls", "STOP"},
                                                                    {"stop", "STOP"},
                                                                    {"length", "MAX_TOKENS"},
                                                                    {"content_filter", "SAFETY"},
                                                                    {"", "OTHER"},
                                                                    {"weird", "OTHER"},
                                                                    {nullptr, ""}}) {
    auto r = client->parseResponse(completion({{"content", "x"}}, raw));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->Candidates.at(0).FinishReason, want) << raw.dump();
  }
  // Of five tool call entries, c with a numeric name and the bare string are dropped; d's
  // unparsable arguments leave a call with null arguments, and b's object arguments are taken as
  // they are.
  Json message = {
      {"content", "done\n</answer>"},
      {"reasoning_content", "why"},
      {"tool_calls",
       Json::array({{{"id", "a"}, {"function", {{"name", "f"}, {"arguments", "{\"k\":1}"}}}},
                    {{"id", "b"}, {"function", {{"name", "g"}, {"arguments", {{"k", 1}}}}}},
                    {{"id", "c"}, {"function", {{"name", 5}}}},
                    "not a map",
                    {{"id", "d"}, {"function", {{"name", "h"}, {"arguments", "{broken"}}}}})}};
  auto r = client->parseResponse(completion(message));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->ModelVersion, "test-model");
  ASSERT_TRUE(r->UsageMetadata);
  EXPECT_EQ(r->UsageMetadata->TotalTokenCount, 8);
  const auto& parts = r->Candidates.at(0).Content.Parts;
  // Five parts: the cleaned text, the thought, then calls a, b and d.
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[0].Text, "done");
  EXPECT_EQ(parts[1].Thought, "why");
  EXPECT_EQ(parts[2].FunctionCall->Args, (Json{{"k", 1}}));
  EXPECT_EQ(parts[3].FunctionCall->Args, parts[2].FunctionCall->Args);
  EXPECT_EQ(parts[4].FunctionCall->Name, "h");
  EXPECT_TRUE(parts[4].FunctionCall->Args.is_null());

  // Choices that hold no usable message give no candidates but still succeed, while a body that is
  // not an object fails with a parse error.
  auto noChoices = client->parseResponse(R"({"choices":[1,{"x":1}]})");
  ASSERT_TRUE(noChoices.ok());
  EXPECT_TRUE(noChoices->Candidates.empty());
  EXPECT_EQ(client->parseResponse("[1]").error().message().rfind("failed to parse response: ", 0),
            0u);
}

TEST(CleanResponseText, Markers) {
  // Only one </answer> marker at the very end is removed, together with the newline before it; a
  // marker followed by more text stays.
  EXPECT_EQ(CleanResponseText("done\n</answer>"), "done");
  EXPECT_EQ(CleanResponseText("x</answer></answer>"), "x</answer>");
  EXPECT_EQ(CleanResponseText("</answer> kept"), "</answer> kept");
  EXPECT_EQ(CleanResponseText("</answer>"), "");
}

TEST_F(OpenAIClientTest, SendMessageRecordsHistoryAndSendsTheRequest) {
  auto log = captureLog();
  server.enqueue(FakeReply::json(completion({{"role", "assistant"}, {"content", "hello"}})));
  // The trailing slash on the base URL does not produce a double slash in the request path.
  auto client = newClient(server.baseURL() + "/");
  auto r = client->SendMessage(Context::background(), params("hi"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/v1/chat/completions");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer sk-secret-key");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  // With no config of its own the client sends its defaults, temperature 0.7, top_p 0.95 and 4096
  // max tokens, and no tools keys.
  Json want = {{"model", "test-model"},
               {"messages", Json::array({{{"role", "user"}, {"content", "hi"}}})},
               {"temperature", 0.7},
               {"top_p", 0.95},
               {"max_tokens", 4096}};
  EXPECT_EQ(reqs[0].json(), want);
  auto history = client->GetHistory(false);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1].Parts.at(0).Text, "hello");
  // The key goes out in the Authorization header but must not appear anywhere in the DEBUG log.
  EXPECT_EQ(log->text().find("sk-secret-key"), std::string::npos);
}

TEST_F(OpenAIClientTest, StatusErrorsRetriesAndTransportFailure) {
  FastRetries retries;
  auto client = newClient(server.baseURL(), {}, {}, retries);

  // A 401 is not retried: one request reaches the server and no wait is recorded.
  server.enqueue(FakeReply::json("{\"error\":\"nope\"}", 401));
  auto r = client->SendMessage(Context::background(), params("q1"));
  ASSERT_FALSE(r.ok());
  auto* api = as<APIError>(r.error());
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->StatusCode, 401);
  std::string url = server.baseURL() + "/chat/completions";
  // The message names the provider, method and full URL, then the status and the error text taken
  // from the JSON body.
  EXPECT_EQ(r.error().message(), "[OpenAI] POST " + url + " - status 401: nope");
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_TRUE(retries.waits->empty());

  // 503 and 429 are retried until the third reply succeeds; the wait after the 429 is at least
  // seven seconds.
  server.enqueue(FakeReply::text(503, "busy"));
  server.enqueue(FakeReply::text(429, "slow"));
  server.enqueue(FakeReply::json(completion({{"content", "ok"}})));
  r = client->SendMessage(Context::background(), params("q2"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(server.requestCount(), 4u);
  ASSERT_EQ(retries.waits->size(), 2u);
  EXPECT_GE((*retries.waits)[1], std::chrono::milliseconds(7000));

  // Three 500s use up the attempts, and the final error puts the attempt count in front of the
  // provider error.
  server.enqueue(FakeReply::text(500, "a"));
  server.enqueue(FakeReply::text(500, "b"));
  server.enqueue(FakeReply::text(500, "c"));
  r = client->SendMessage(Context::background(), params("q3"));
  EXPECT_EQ(r.error().message().rfind("retry attempts exhausted after 3 attempts: [OpenAI]", 0), 0u)
      << r.error().message();

  // A 200 reply that is not JSON fails with a parse error.
  server.enqueue(FakeReply::json("not json"));
  r = client->SendMessage(Context::background(), params("q4"));
  EXPECT_EQ(r.error().message().rfind("failed to parse response: ", 0), 0u);

  // User turns stay in the history after failures: q1, q2 + answer, q3, q4.
  EXPECT_EQ(client->GetHistory(false).size(), 5u);

  // With the server stopped the connection fails; this is reported as a send failure and no retry
  // wait is recorded.
  server.stop();
  size_t before = retries.waits->size();
  r = client->SendMessage(Context::background(), params("q5"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("failed to send request to " + url + ": ", 0), 0u)
      << r.error().message();
  EXPECT_EQ(retries.waits->size(), before);
}

TEST_F(OpenAIClientTest, MalformedURLCannotBeRequested) {
  // An ftp URL cannot be turned into a request, so SendMessage fails while creating it.
  auto client = newClient("ftp://h/v1");
  auto r = client->SendMessage(Context::background(), params("q"));
  EXPECT_EQ(r.error().message().rfind("failed to create request: ", 0), 0u) << r.error().message();
}

}  // namespace
}  // namespace tovi::llm
