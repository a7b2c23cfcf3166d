/*
 * Tests the streaming client end to end against the local fake chat server. Each run starts
 * SendMessageStream and drains the event queue into short strings, so the tests check the order of
 * text, thought and call chunks, done, retry and error events and the final response. They also
 * check the request body, history, retries, timeouts, cancellation, abandoned queues and
 * prompt-based tools.
 */
#include <gtest/gtest.h>

#include <thread>

#include "llm/provider_openai.h"
#include "llm_test_util.h"

namespace tovi::llm {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using tovi::testing::FakeChatServer;
using tovi::testing::FakeReply;
using Events = std::vector<std::string>;

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(server.start()); }

  // Drains until the queue closes or stays empty for 20 seconds, so a stream that never ends still
  // returns the events seen so far.
  Events run(OpenAIClient& client, const std::string& text = "hi") {
    auto q = client.SendMessageStream(Context::background(), params(text));
    EXPECT_TRUE(q.ok());
    return drain(**q);
  }

  FakeChatServer server;
  FastRetries retries;
};

// Builds one tool call fragment; an empty id or name is left out, as in the continuation fragments
// that follow the first.
Json call(int index, const std::string& id, const std::string& name, const std::string& args) {
  Json fn = Json::object();
  if (!name.empty()) fn["name"] = name;
  fn["arguments"] = args;
  Json c = {{"index", index}, {"function", fn}};
  if (!id.empty()) c["id"] = id;
  return c;
}

TEST_F(StreamTest, TextDeltasDoneAndHistory) {
  server.enqueue(FakeReply::sse({delta({{"content", "Hel"}}), delta({{"content", "lo</answer>"}}),
                                 delta(Json::object(), "stop"), "[DONE]"},
                                5ms));
  auto client = newClient(server.baseURL(), {}, {}, retries);
  // Chunks carry the raw text, including the </answer> marker, while the final response and the
  // stored model turn have it cleaned away.
  EXPECT_EQ(run(*client), (Events{"chunk:text:Hel", "chunk:text:lo</answer>", "done",
                                  "response:Hello"}));
  auto history = client->GetHistory(false);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1], (Content{"model", userText("Hello")}));

  auto req = server.requests().at(0);
  EXPECT_EQ(req.header("Accept"), "text/event-stream");
  Json body = req.json();
  // Streaming asks for usage in the last chunk through stream_options.
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["stream_options"], (Json{{"include_usage", true}}));
}

TEST_F(StreamTest, ToolCallFragmentsInterleavedGapsAndMissingIndex) {
  server.enqueue(FakeReply::sse(
      {delta({{"tool_calls", Json::array({call(0, "c0", "read", "")})}}),
       delta({{"tool_calls", Json::array({call(5, "c5", "grep", "{\"q\":")})}}),
       delta({{"tool_calls", Json::array({call(0, "", "", "{\"a\":")})}}),
       delta({{"tool_calls", Json::array({call(5, "", "", "\"x\"}")})}}),
       delta({{"tool_calls", Json::array({call(0, "", "", "1}")})}}),
       // Without "index", a call is filed under its position in the delta.
       delta({{"tool_calls", Json::array({call(0, "", "", ""),
                                          {{"id", "c1"}, {"function", {{"name", "ls"}}}}})}}),
       delta({{"tool_calls", Json::array({{{"index", 2}, {"function", "bad"}}, 7})}}),
       delta(Json::object(), "tool_calls"), "[DONE]"}));
  auto client = newClient(server.baseURL(), {}, {}, retries);
  // Calls come out after done, ordered by index: c0 assembled from three fragments, c1 filed at
  // position 1, the index 2 entry whose function is not an object giving an empty call, then c5;
  // the bare 7 adds nothing, and the empty response text shows calls leave no text.
  EXPECT_EQ(run(*client), (Events{"done", "chunk:call:c0/read/{\"a\":1}", "chunk:call:c1/ls/null",
                                  "chunk:call:/"
                                  "/null",
                                  "chunk:call:c5/grep/{\"q\":\"x\"}", "response:"}));
}

TEST_F(StreamTest, NonDataLinesUsageOnlyChunkAndNoSpaceAfterColon) {
  // Event, comment and id lines are skipped, data: without a space and CRLF endings are accepted,
  // an unparsable data line is ignored, a usage-only chunk adds no event, and data after [DONE] is
  // never read.
  server.enqueue(FakeReply::rawStream(
      {"event: message\n", ": keep-alive comment\n", "\n", "id: 7\r\n",
       "data:" + delta({{"content", "A"}}) + "\r\n\r\n", "data: {not json}\n\n",
       "data: " + delta({{"reasoning_content", "think"}}, "length") + "\n\n",
       "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":2,\"completion_tokens\":3,"
       "\"total_tokens\":5}}\n\n",
       "data: [DONE]\n\n", "data: " + delta({{"content", "after done"}}) + "\n\n"}));
  CompatibilityMode compat;
  // DisableStreamOptions drops stream_options from the body.
  compat.DisableStreamOptions = true;
  auto client = newClient(server.baseURL(), compat, {}, retries);
  EXPECT_EQ(run(*client), (Events{"chunk:text:A", "chunk:thought:think", "done", "response:A"}));
  EXPECT_FALSE(server.requests().at(0).json().contains("stream_options"));
  auto history = client->GetHistory(false);
  ASSERT_EQ(history.size(), 2u);
  // Both the text and the thought are kept in the model turn, and the length finish counts as a
  // finish reason.
  ASSERT_EQ(history[1].Parts.size(), 2u);
  EXPECT_EQ(history[1].Parts[0].Text, "A");
  EXPECT_EQ(history[1].Parts[1].Thought, "think");
}

TEST_F(StreamTest, MissingFinishReasonRetriesWithTemperatureOne) {
  // The first stream ends with [DONE] but no finish reason, so its partial text is not kept and a
  // retry event comes before the second attempt.
  server.enqueue(FakeReply::sse({delta({{"content", "partial"}}), "[DONE]"}));
  server.enqueue(FakeReply::sse({delta({{"content", "full"}}, "stop"), "[DONE]"}));
  auto client = newClient(server.baseURL(), {}, {}, retries);
  EXPECT_EQ(run(*client),
            (Events{"chunk:text:partial", "done", "retry", "chunk:text:full", "done",
                    "response:full"}));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The retry raises the temperature from the default 0.7 to 1.0 after a 500 ms wait.
  EXPECT_EQ(reqs[0].json()["temperature"], 0.7);
  EXPECT_EQ(reqs[1].json()["temperature"], 1.0);
  EXPECT_EQ(*retries.waits, (std::vector<Clock::duration>{500ms}));
  auto history = client->GetHistory(false);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1].Parts.at(0).Text, "full");

  // Two streams with neither a finish reason nor [DONE] use up both attempts; the error ends the
  // stream and no model turn is stored.
  server.enqueue(FakeReply::sse({delta({{"content", "a"}})}));
  server.enqueue(FakeReply::sse({delta({{"content", "b"}})}));
  EXPECT_EQ(run(*client, "again"),
            (Events{"chunk:text:a", "retry", "chunk:text:b",
                    "error:content validation failed after 2 attempts: no finish reason"}));
  EXPECT_EQ(client->GetHistory(false).size(), 3u);  // only the user turn was added
}

TEST_F(StreamTest, StatusAndTransportErrorsAreNotRetried) {
  auto client = newClient(server.baseURL(), {}, {}, retries);
  // Unlike SendMessage, the stream does not retry a 429: one request, one error event.
  server.enqueue(FakeReply::text(429, "slow down"));
  std::string url = server.baseURL() + "/chat/completions";
  EXPECT_EQ(run(*client), (Events{"error:[OpenAI] POST " + url + " - status 429: slow down"}));
  EXPECT_EQ(server.requestCount(), 1u);

  // A dropped connection after a tool call fragment: the assembled call is still sent.
  FakeReply dropped =
      FakeReply::sse({delta({{"tool_calls", Json::array({call(0, "c", "f", "{}")})}})});
  // The connection drops after the fragment, so the call assembled so far is sent before the read
  // error.
  dropped.dropAfterChunks = true;
  server.enqueue(dropped);
  auto events = run(*client);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "chunk:call:c/f/{}");
  EXPECT_EQ(events[1].rfind("error:error reading stream: ", 0), 0u) << events[1];

  // With the server stopped, the only event is the send failure.
  server.stop();
  events = run(*client);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].rfind("error:failed to send request to " + url + ": ", 0), 0u) << events[0];
}

// The provider's own failures reach the user as what the provider said, under its
// configured name, once, and are never mistaken for an answer to request again.
TEST_F(StreamTest, ProviderErrorsCarryTheProvidersMessageAndAreNotRetried) {
  auto client = newClient(server.baseURL(), {}, {}, retries);
  // The provider name replaces OpenAI inside the brackets of every error message.
  client->setProviderName("deepseek");
  const std::string url = server.baseURL() + "/chat/completions";

  // An HTTP error body is reduced to its message, as with the non-streaming client.
  server.enqueue(FakeReply::json(
      R"({"error":{"message":"Authentication Fails, your api key is invalid","type":"authentication_error","code":"invalid_request_error"}})",
      401));
  EXPECT_EQ(run(*client), (Events{"error:[deepseek] POST " + url +
                                  " - status 401: Authentication Fails, your api key is invalid"}));

  // A JSON error object arriving as a stream line after some text becomes an error event that
  // keeps the provider's code and message on the APIError.
  server.enqueue(FakeReply::sse(
      {delta({{"content", "Par"}}),
       R"({"error":{"message":"This model's maximum context length is 8192 tokens","code":"context_length_exceeded"}})"}));
  auto q = client->SendMessageStream(Context::background(), params("long"));
  ASSERT_TRUE(q.ok());
  std::vector<StreamEvent> events;
  while (auto ev = (*q)->recvFor(20s)) events.push_back(*ev);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(describe(events[0]), "chunk:text:Par");
  ASSERT_EQ(events[1].Type, StreamEventError);
  EXPECT_EQ(events[1].Error.message(),
            "[deepseek] POST " + url +
                " - error in stream: This model's maximum context length is 8192 tokens");
  const auto* api = as<APIError>(events[1].Error);
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->ProviderCode, "context_length_exceeded");
  EXPECT_EQ(api->ProviderMessage, "This model's maximum context length is 8192 tokens");
  EXPECT_EQ(server.requestCount(), 2u) << "an error object is not a missing finish reason";
  EXPECT_TRUE(retries.waits->empty());
}

// A provider that goes quiet, before its answer or in the middle of it, ends the request
// after the read timeout, saying so; one that keeps sending slowly is waited for.
TEST_F(StreamTest, SilenceLongerThanTheRequestTimeoutEndsTheRequest) {
  auto client = newClient(server.baseURL(), {}, {}, retries);
  // A 300 ms read timeout: the silent reply sends nothing, the stalled one stops after one chunk,
  // and the slow one waits 150 ms between chunks, which stays under the limit.
  client->setRequestTimeout(300ms);

  FakeReply silent;
  silent.silent = true;
  FakeReply stalled = FakeReply::sse({delta({{"content", "Half"}})});
  stalled.stallAfterChunks = true;
  FakeReply slow = FakeReply::sse({delta({{"content", "a"}}), delta({{"content", "b"}}),
                                   delta({{"content", "c"}}, "stop"), "[DONE]"},
                                  150ms);
  server.enqueue(silent);
  server.enqueue(stalled);
  server.enqueue(slow);

  // The message gives the timeout in milliseconds along with the setting's name.
  const std::string said =
      "no data from OpenAI for 300 ms (request_timeout_s); the request was ended";
  auto events = run(*client);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].rfind("error:" + said, 0), 0u) << events[0];
  events = run(*client);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "chunk:text:Half");
  EXPECT_EQ(events[1].rfind("error:" + said, 0), 0u) << events[1];
  EXPECT_EQ(run(*client),
            (Events{"chunk:text:a", "chunk:text:b", "chunk:text:c", "done", "response:abc"}));
  // Timeouts are not retried: three replies, three requests.
  EXPECT_EQ(server.requestCount(), 3u);
}

TEST_F(StreamTest, LongLineIsAcceptedWithinTheBound) {
  // A 300 KiB argument string arrives in a single data line and must be read whole.
  std::string big(300 * 1024, 'x');
  server.enqueue(FakeReply::sse(
      {delta({{"tool_calls", Json::array({call(0, "c", "write", Json{{"data", big}}.dump())})}},
             "tool_calls"),
       "[DONE]"}));
  auto client = newClient(server.baseURL(), {}, {}, retries);
  auto events = run(*client);
  ASSERT_EQ(events.size(), 3u);
  // The call chunk's description is the fixed text plus the full payload, so no byte of it was
  // lost.
  EXPECT_EQ(events[1].size(),
            std::string("chunk:call:c/write/{\"data\":\"\"}").size() + big.size());
  EXPECT_EQ(events[2], "response:");
}

TEST_F(StreamTest, CancellationMidStreamEndsPromptly) {
  FakeReply stalled = FakeReply::sse({delta({{"content", "first"}})});
  stalled.stallAfterChunks = true;
  server.enqueue(stalled);
  auto client = newClient(server.baseURL(), {}, {}, retries);
  auto ctx = Context::withCancel(Context::background());
  auto q = client->SendMessageStream(ctx, params("hi"));
  ASSERT_TRUE(q.ok());
  auto first = (*q)->recvFor(20s);
  ASSERT_TRUE(first);
  EXPECT_EQ(describe(*first), "chunk:text:first");
  // Cancelling while the server stalls ends the stream with a cancellation error, after which the
  // queue yields nothing and reports closed.
  ctx.cancel();
  auto last = (*q)->recvFor(5s);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Type, StreamEventError);
  EXPECT_TRUE(is(last->Error, errCanceled())) << last->Error.message();
  EXPECT_FALSE((*q)->recvFor(5s));
  EXPECT_TRUE((*q)->closed());
}

TEST_F(StreamTest, AbandonedQueueDoesNotBlockTheTaskOrTheClient) {
  std::vector<std::string> many;
  // Fifty chunks and then a stall, with nothing read from the queue.
  for (int i = 0; i < 50; ++i) many.push_back(delta({{"content", "x"}}));
  FakeReply stalled = FakeReply::sse(many);
  stalled.stallAfterChunks = true;
  server.enqueue(stalled);
  auto client = newClient(server.baseURL(), {}, {}, retries);
  auto q = client->SendMessageStream(Context::background(), params("hi"));
  ASSERT_TRUE(q.ok());
  // Nobody reads and nobody cancels: destroying the client must still end the task.
  ASSERT_TRUE(server.waitForRequests(1));
  // Waiting for the request first means the stream is under way when the client is destroyed, and
  // the queue must already be closed once reset returns.
  client.reset();
  EXPECT_TRUE((*q)->closed());
}

TEST_F(StreamTest, PromptBasedToolsParsedFromStreamedText) {
  // The tool call JSON is split across two text deltas, so it can only be found once the whole
  // text is in.
  server.enqueue(FakeReply::sse(
      {delta({{"content", "Sure.\n```json\n{\"tool_calls\": [{\"name\": \"ls\", "}}),
       delta({{"content", "\"arguments\": {\"p\": \"/\"}}]}\n```"}}, "stop"), "[DONE]"}));
  CompatibilityMode compat;
  compat.UsePromptBasedTools = true;
  GenerateContentConfig cfg;
  cfg.SystemInstruction = "sys";
  cfg.Tools = {Tool{{FunctionDeclaration{"ls", "List", Json::object()}}}};
  auto client = newClient(server.baseURL(), compat, cfg, retries);
  auto events = run(*client);
  ASSERT_EQ(events.size(), 5u);
  // The prompt-based call gets the ID prompt_call_0 and comes after the two text chunks and done.
  EXPECT_EQ(events[3], "chunk:call:prompt_call_0/ls/{\"p\":\"/\"}");
  // The answer's text is what is left around the call.
  EXPECT_EQ(events[4], "response:Sure.");
  Json body = server.requests().at(0).json();
  // No tools key is sent; the tools are instead appended as text to the system message.
  EXPECT_FALSE(body.contains("tools"));
  EXPECT_EQ(body["messages"][0]["content"],
            "sys" + ToolsToPrompt(cfg.Tools, DefaultPromptToolsConfig()));
  auto history = client->GetHistory(false);
  EXPECT_EQ(history[1].Parts.at(0).Text, "Sure.");
}

}  // namespace
}  // namespace tovi::llm
