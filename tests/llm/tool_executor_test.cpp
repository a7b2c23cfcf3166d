/*
 * Tests ToolExecutor against a local fake chat server. It covers request contents, history shape
 * after tool results, error prefixes, result capping and streaming behaviour, plus the client
 * factory's provider defaults. ExecutorTest starts the server in SetUp and builds a client with a
 * fixed temperature and token limit and the FastRetries settings. It also creates a FixedRegistry
 * whose tool list a test can change at any time. Each test enqueues canned replies in the order
 * its requests will be made, then inspects the recorded requests by index.
 */
#include <gtest/gtest.h>

#include "base/text.h"
#include "config/config.h"
#include "llm/factory.h"
#include "llm/tool_executor.h"
#include "llm_test_util.h"

namespace tovi::llm {
namespace {

using namespace testing;
using tovi::testing::FakeChatServer;
using tovi::testing::FakeReply;

// List returns whatever is in tools at the moment of the call, so tests can add tools after the
// executor is built.
class FixedRegistry : public ToolRegistry {
 public:
  std::vector<ToolInfo> tools;
  std::vector<ToolInfo> List() const override { return tools; }
};

class ExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // start() returns an Error; a set one fails the fixture before any test body runs.
    ASSERT_FALSE(server.start());
    GenerateContentConfig cfg;
    cfg.Temperature = 0.3;
    cfg.MaxTokens = 512;
    auto c = newClient(server.baseURL(), {}, cfg, retries);
    client = std::shared_ptr<Client>(std::move(c));
    registry = std::make_shared<FixedRegistry>();
  }
  std::unique_ptr<ToolExecutor> executor(std::string prompt = "system prompt") {
    // std::nullopt leaves the executor's config at its default.
    return NewToolExecutor(client, registry, std::move(prompt), std::nullopt);
  }

  FakeChatServer server;
  FastRetries retries;
  std::shared_ptr<Client> client;
  std::shared_ptr<FixedRegistry> registry;
};

TEST_F(ExecutorTest, RequestCarriesToolsPromptAndConfiguredSettings) {
  registry->tools = {ToolInfo{"run", "Run a command", Json{{"type", "object"}}}};
  auto ex = executor();
  // Added after the executor exists, yet the request below lists it at index 1, so the registry is
  // read when each request is built.
  registry->tools.push_back(ToolInfo{"late", "Registered later", Json::object()});
  server.enqueue(FakeReply::json(completion(
      {{"content", "Let me check"},
       {"tool_calls",
        Json::array(
            {{{"id", "t1"}, {"function", {{"name", "run"}, {"arguments", "{\"c\":\"ls\"}"}}}}})}},
      "tool_calls")));
  auto r = ex->SendMessage(Context::background(), "hello");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Text, "Let me check");
  ASSERT_TRUE(r->HasToolCalls());
  // The call's arguments arrive as a JSON string and come back parsed as the Json object
  // {"c":"ls"}.
  EXPECT_EQ(r->ToolCalls[0], (ToolCall{"t1", "run", Json{{"c", "ls"}}}));

  Json body = server.requests().at(0).json();
  EXPECT_EQ(body["temperature"], 0.3);
  EXPECT_EQ(body["max_tokens"], 512);
  ASSERT_EQ(body["tools"].size(), 2u);
  EXPECT_EQ(body["tools"][1]["function"]["name"], "late");
  // The user's new message is the last entry of the messages that were sent.
  EXPECT_EQ(body["messages"].back(), (Json{{"role", "user"}, {"content", "hello"}}));
}

TEST_F(ExecutorTest, NoToolsAndToolResults) {
  auto ex = executor();
  server.enqueue(FakeReply::json(completion({{"content", "a"}})));
  server.enqueue(FakeReply::json(completion({{"content", "b"}})));
  ASSERT_TRUE(ex->SendMessage(Context::background(), "q").ok());
  // With an empty registry the request leaves out the "tools" key entirely.
  EXPECT_FALSE(server.requests().at(0).json().contains("tools"));

  // The second result has empty content and an error, so both shapes of response are checked.
  auto r = ex->SendToolResults(Context::background(), {ToolResult{"t1", "run", "out", ""},
                                                       ToolResult{"t2", "cat", "", "boom"}});
  ASSERT_TRUE(r.ok());
  auto history = ex->GetHistory(false);
  // History holds user q, model a, both tool results in one content, then model b: four entries,
  // with the results at index 2.
  ASSERT_EQ(history.size(), 4u);
  const auto& parts = history[2].Parts;
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].FunctionResponse->Response, (Json{{"result", "out"}}));
  // A result with an error stores both keys, keeping the empty result; a result without an error
  // stores only "result".
  EXPECT_EQ(parts[1].FunctionResponse->Response, (Json{{"error", "boom"}, {"result", ""}}));
  EXPECT_EQ(parts[1].FunctionResponse->ID, "t2");
  Json messages = server.requests().at(1).json()["messages"];
  // Each result is sent as its own "tool" message carrying the call id and the compact response
  // JSON; t1 is second-to-last, ahead of t2.
  EXPECT_EQ(messages[messages.size() - 2],
            (Json{{"role", "tool"}, {"tool_call_id", "t1"}, {"content", "{\"result\":\"out\"}"}}));

  // A reply with an empty choices array is an error, not an empty answer.
  server.enqueue(FakeReply::json(R"({"choices":[]})"));
  EXPECT_EQ(ex->SendMessage(Context::background(), "q").error().message(),
            "no candidates in response");
  server.enqueue(FakeReply::text(400, "bad"));
  // An HTTP 400 message starts with "LLM error: [OpenAI]", the provider-prefixed API error text
  // under an outer prefix.
  EXPECT_EQ(
      ex->SendMessage(Context::background(), "q").error().message().rfind("LLM error: [OpenAI]", 0),
      0u);
  ex->ClearHistory();
  EXPECT_TRUE(ex->GetHistory(false).empty());
}

TEST(CapToolResult, KeepsHeadAndTailWithinTheLimit) {
  // Input at or under the limit, including exactly 1024 bytes, comes back unchanged.
  EXPECT_EQ(capToolResult("short", 1024), "short");
  std::string exact(1024, 'x');
  EXPECT_EQ(capToolResult(exact, 1024), exact);
  // Multi-byte characters throughout, so a careless cut would split one.
  std::string text = "HEAD-";
  while (text.size() < 2'000'000) text += "ä€🙂 line\n";
  text += "-TAIL";
  std::string capped = capToolResult(text, 65536);
  EXPECT_LE(capped.size(), 65536u);
  // More than 60000 of the 65536 bytes are used even after room is made for the note and cuts are
  // kept on character boundaries.
  EXPECT_GT(capped.size(), 60000u) << "the room is used";
  EXPECT_EQ(capped.rfind("HEAD-", 0), 0u);
  EXPECT_EQ(capped.substr(capped.size() - 5), "-TAIL");
  EXPECT_TRUE(text::isValidUTF8(capped));
  // The note starts with "\n\n[... " (7 bytes), followed at once by the omitted byte count.
  size_t note = capped.find("\n\n[... ");
  ASSERT_NE(note, std::string::npos);
  size_t omitted = std::stoul(capped.substr(note + 7));
  EXPECT_EQ(capped.find(" bytes omitted from the middle of this tool result: it was " +
                        std::to_string(text.size()) +
                        " bytes, more than the 65536 bytes sent "
                        "to the model ...]\n\n"),
            note + 7 + std::to_string(omitted).size());
  size_t noteEnd = capped.find("...]\n\n", note) + 6;
  // The head ends where the note starts, so head + omitted + tail must equal the original size.
  // For example, a 2,000,009-byte input with a 32,000-byte head and a 32,000-byte tail gives
  // 1,936,009 omitted.
  EXPECT_EQ(note + omitted + (capped.size() - noteEnd), text.size()) << "head + omitted + tail";
}

TEST_F(ExecutorTest, ToolResultsAreCappedOnTheirWayToTheModel) {
  // The second field, 2048, acts as the cap per result: the loop below checks that result and
  // error together stay within it.
  auto ex = NewToolExecutor(client, registry, "p", ToolExecutorConfig{4000, 2048});
  server.enqueue(FakeReply::json(completion({{"content", "ok"}})));
  // big is 100,008 bytes; the second result has that much in both content and error, so the cap
  // must cover their sum.
  std::string big = "start" + std::string(100'000, 'o') + "end";
  ASSERT_TRUE(ex->SendToolResults(Context::background(), {ToolResult{"t1", "run", big, ""},
                                                          ToolResult{"t2", "run", big, big}})
                  .ok());
  auto history = ex->GetHistory(false);
  // Only the tool-result content and the model's reply are in history; no user message was sent.
  ASSERT_EQ(history.size(), 2u);
  for (const auto& part : history[0].Parts) {
    const Json& response = part.FunctionResponse->Response;
    size_t total = response["result"].get<std::string>().size() +
                   (response.contains("error") ? response["error"].get<std::string>().size() : 0);
    EXPECT_LE(total, 2048u) << part.FunctionResponse->ID;
    EXPECT_EQ(response["result"].get<std::string>().substr(0, 5), "start");
  }
  // The bound allows three capped payloads plus 60,000 bytes of overhead, far under the more than
  // 300 KB the uncapped results would take.
  EXPECT_LE(server.requests().at(0).body.size(), 3 * 2048u + 60'000u)
      << "the request carries the capped results, not the whole ones";
}

TEST_F(ExecutorTest, SystemPromptCanChangeBetweenRequests) {
  auto ex = executor("first prompt");
  server.enqueue(FakeReply::json(completion({{"content", "a"}})));
  server.enqueue(FakeReply::json(completion({{"content", "b"}})));
  ASSERT_TRUE(ex->SendMessage(Context::background(), "q").ok());
  ex->setSystemPrompt("second prompt");
  ASSERT_TRUE(ex->SendMessage(Context::background(), "q").ok());
  // The system prompt is read per request, so the second request's first message carries the new
  // one.
  EXPECT_EQ(server.requests().at(1).json()["messages"][0]["content"], "second prompt");
}

TEST_F(ExecutorTest, StreamDeduplicatesCallsAndCleansTheAnswer) {
  auto ex = executor();
  // Builds a tool-call delta, leaving out "id" when it is empty.
  auto callDelta = [](int index, const std::string& id, const std::string& name) {
    Json c = {{"index", index}, {"function", {{"name", name}, {"arguments", "{}"}}}};
    if (!id.empty()) c["id"] = id;
    return delta({{"tool_calls", Json::array({c})}});
  };
  server.enqueue(FakeReply::sse(
      {delta({{"content", "Hel"}}), delta({{"content", "lo"}}), delta({{"content", "</answer>"}}),
       callDelta(0, "same", "a"), callDelta(1, "same", "a"), callDelta(2, "", "b"),
       callDelta(3, "", "c"), callDelta(4, "", "c"), delta(Json::object(), "stop"), "[DONE]"}));
  std::vector<std::string> pieces;
  auto r = ex->SendMessageStream(Context::background(), "q", [&](const std::string& piece) {
    pieces.push_back(piece);
    return Error();
  });
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The "</answer>" chunk never reaches the callback and is left out of Text.
  EXPECT_EQ(pieces, (std::vector<std::string>{"Hel", "lo"}));
  EXPECT_EQ(r->Text, "Hello");
  std::vector<std::string> names;
  for (const auto& c : r->ToolCalls) names.push_back(c.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
}

// A second attempt replaces the first one's text and calls: the caller is told before
// the new text arrives, and the result holds only what the conversation keeps.
TEST_F(ExecutorTest, RestartedStreamStartsTheAnswerAfresh) {
  auto ex = executor();
  Json firstCall = {{"index", 0}, {"id", "c1"}, {"function", {{"name", "a"}, {"arguments", "{}"}}}};
  // The first reply stops after a call delta with no finish reason and no [DONE]; the second
  // finishes with stop.
  server.enqueue(FakeReply::sse({delta({{"content", "First attempt partial"}}),
                                 delta({{"tool_calls", Json::array({firstCall})}})}));
  server.enqueue(
      FakeReply::sse({delta({{"content", "Second attempt answer."}}, "stop"), "[DONE]"}));
  std::vector<std::string> seen;
  LLMStreamCallback cb = [&](const std::string& piece) {
    seen.push_back(piece);
    return Error();
  };
  cb.onRestart = [&](int attempt) {
    seen.push_back("<restart " + std::to_string(attempt) + ">");
    return Error();
  };
  auto r = ex->SendMessageStream(Context::background(), "q", cb);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(seen, (std::vector<std::string>{"First attempt partial", "<restart 2>",
                                            "Second attempt answer."}));
  EXPECT_EQ(r->Text, "Second attempt answer.");
  // The first attempt's call c1 is discarded along with its text.
  EXPECT_TRUE(r->ToolCalls.empty());
}

TEST_F(ExecutorTest, StreamCallbackErrorAndStreamErrorEndTheCall) {
  auto ex = executor();
  std::vector<std::string> many;
  // After 40 chunks the server stalls, so the call can end only because the callback's error stops
  // the reading. That error comes back prefixed with "callback error: ".
  for (int i = 0; i < 40; ++i) many.push_back(delta({{"content", "x"}}));
  FakeReply stalled = FakeReply::sse(many);
  stalled.stallAfterChunks = true;
  server.enqueue(stalled);
  auto r = ex->SendMessageStream(Context::background(), "q",
                                 [](const std::string&) { return Error("stop now"); });
  EXPECT_EQ(r.error().message(), "callback error: stop now");

  server.enqueue(FakeReply::text(401, "denied"));
  // A null callback is accepted here; an HTTP 401 gives a message starting with "LLM stream error:
  // [OpenAI] POST".
  r = ex->SendToolResultsStream(Context::background(), {ToolResult{"t", "n", "c", ""}}, nullptr);
  EXPECT_EQ(r.error().message().rfind("LLM stream error: [OpenAI] POST", 0), 0u)
      << r.error().message();
}

TEST(ClientFactory, ProvidersDefaultsAndErrors) {
  EXPECT_EQ(NewClientFromConfig("openai", nullptr, "").error().message(),
            "LLM config cannot be nil");
  config::LLMConfig empty;
  // For custom, base_url is checked before model, so an empty config reports base_url first.
  EXPECT_EQ(NewClientFromConfig("custom", &empty, "").error().message(),
            "base_url is required for provider: custom");
  config::LLMConfig noModel;
  noModel.BaseURL = "http://h/v1";
  EXPECT_EQ(NewClientFromConfig("custom", &noModel, "").error().message(),
            "model is required for provider: custom");
  // deepseek with no key fails with a ConfigError carrying ErrCodeNoAPIKey rather than a plain
  // error.
  auto missingKey = NewClientFromConfig("deepseek", &empty, "");
  ASSERT_NE(as<config::ConfigError>(missingKey.error()), nullptr);
  EXPECT_EQ(as<config::ConfigError>(missingKey.error())->Code, config::ErrCodeNoAPIKey);

  // ollama needs no key: it defaults to local port 11434 and llama3.2 with stream options off, and
  // the third argument becomes the default system instruction.
  auto ollama = NewClientFromConfig("ollama", &empty, "prompt");
  ASSERT_TRUE(ollama.ok()) << ollama.error().message();
  auto* oc = dynamic_cast<OpenAIClient*>(ollama->get());
  ASSERT_NE(oc, nullptr);
  EXPECT_EQ(oc->BaseURL(), "http://127.0.0.1:11434/v1");
  EXPECT_EQ(oc->Model(), "llama3.2");
  EXPECT_TRUE(oc->compat().DisableStreamOptions);
  EXPECT_EQ(oc->getDefaultConfig().SystemInstruction, "prompt");

  config::LLMConfig openai;
  openai.APIKey = "k";
  // Turning off SupportToolCall switches on prompt-based tools. Temperature and MaxTokens pass
  // into the default config, while TopP stays 0.
  openai.SupportToolCall = false;
  openai.Temperature = 0.4;
  openai.MaxTokens = 99;
  auto o = NewClientFromConfig("openai", &openai, "");
  auto* c = dynamic_cast<OpenAIClient*>(o->get());
  EXPECT_TRUE(c->compat().UsePromptBasedTools);
  EXPECT_FALSE(c->compat().DisableStreamOptions);
  EXPECT_EQ(c->Model(), "gpt-4-turbo");
  EXPECT_DOUBLE_EQ(c->getDefaultConfig().Temperature, 0.4);
  EXPECT_DOUBLE_EQ(c->getDefaultConfig().TopP, 0);
  EXPECT_EQ(c->getDefaultConfig().MaxTokens, 99);

  // The same config gives glm and deepseek their own default base URL and model.
  for (auto [name, url, model] :
       {std::tuple{"glm", "https://open.bigmodel.cn/api/paas/v4", "glm-4.6"},
        std::tuple{"deepseek", "https://api.deepseek.com/v1", "deepseek-chat"}}) {
    auto d = NewClientFromConfig(name, &openai, "");
    auto* dc = dynamic_cast<OpenAIClient*>(d->get());
    EXPECT_EQ(dc->BaseURL(), url);
    EXPECT_EQ(dc->Model(), model);
  }

  EXPECT_EQ(as<config::ConfigError>(NewClientFromAgentConfig(nullptr, "").error())->Message,
            "agent config cannot be nil");
  config::AgentConfig two = config::DefaultConfig();
  two.Providers["openai"] = openai;
  two.Providers["deepseek"] = openai;
  // With two providers set the call fails; with only deepseek set, that provider and its default
  // model are chosen.
  EXPECT_FALSE(NewClientFromAgentConfig(&two, "").ok());
  config::AgentConfig one = config::DefaultConfig();
  one.Providers["deepseek"] = openai;
  auto fromOne = NewClientFromAgentConfig(&one, "");
  ASSERT_TRUE(fromOne.ok()) << fromOne.error().message();
  EXPECT_EQ(dynamic_cast<OpenAIClient*>(fromOne->get())->Model(), "deepseek-chat");
}

}  // namespace
}  // namespace tovi::llm
