/*
 * Exercises the HTTP client against a local FakeChatServer that replays queued replies in order
 * and records every request it receives. The tests cover plain Do exchanges, streamLines with its
 * head and per-line callbacks, stopping a stream early, the maximum line length, cancellation
 * through a Context, the read timeout, transport failures, URL checks and header key
 * canonicalisation.
 */
#include <gtest/gtest.h>

#include <thread>

#include "http/client.h"
#include "support/fake_chat_server.h"

namespace tovi::http {
namespace {

using namespace std::chrono_literals;
using tovi::testing::FakeChatServer;
using tovi::testing::FakeReply;

class HttpClientTest : public ::testing::Test {
 protected:
  // start() returns an error value, which is falsy on success.
  void SetUp() override { ASSERT_FALSE(server.start()); }
  FakeChatServer server;
};

TEST_F(HttpClientTest, PostAndGetWithHeaders) {
  FakeReply reply = FakeReply::json("{\"ok\":true}", 201);
  reply.headers = {{"X-Answer", "42"}};
  server.enqueue(reply);
  Request req;
  req.URL = server.url() + "/a";
  // The two keys differ only in letter case, and the server records the later value, "two", for
  // X-Token.
  req.Headers = {{"x-token", "one"}, {"X-Token", "two"}};
  req.Body = "payload";
  auto resp = Do(Context::background(), req);
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->Status, 201);
  EXPECT_EQ(resp->Body, "{\"ok\":true}");
  // Response headers are looked up regardless of letter case.
  EXPECT_EQ(resp->header("x-answer"), "42");
  auto rec = server.requests().at(0);
  EXPECT_EQ(rec.method, "POST");
  EXPECT_EQ(rec.body, "payload");
  EXPECT_EQ(rec.header("X-Token"), "two");

  server.enqueue(FakeReply::text(200, "got"));
  Request get;
  get.Method = "GET";
  get.URL = server.url() + "/b";
  resp = Do(Context::background(), get);
  ASSERT_TRUE(resp.ok());
  EXPECT_EQ(resp->Body, "got");
  EXPECT_EQ(server.requests().at(1).method, "GET");
}

TEST_F(HttpClientTest, LinesAcrossChunksStopAndBounds) {
  // Lines are split across chunks with 5 ms between them: "one\r\n" gives "one" with the CR
  // removed, "tw"+"o\n" gives "two", the lone "\n" gives "", and the final "four", which has no
  // newline, is still delivered.
  server.enqueue(FakeReply::rawStream({"one\r\ntw", "o\n", "\nthree\nfour"}, 5ms));
  Request req;
  req.URL = server.url();
  std::vector<std::string> lines;
  int status = 0;
  auto resp = streamLines(
      Context::background(), req,
      [&](const Response& head) {
        status = head.Status;
        return Error();
      },
      [&](std::string_view line) {
        lines.emplace_back(line);
        return Error();
      });
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "three", "four"}));

  server.enqueue(FakeReply::rawStream({"a\nb\nc\n"}));
  lines.clear();
  resp = streamLines(Context::background(), req, nullptr, [&](std::string_view line) {
    lines.emplace_back(line);
    // Returning stop() after "b" ends the stream with success, so "c" is never delivered.
    return line == "b" ? stop() : Error();
  });
  EXPECT_TRUE(resp.ok());
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));

  server.enqueue(FakeReply::rawStream({std::string(100, 'x') + "\n"}));
  resp = streamLines(
      Context::background(), req, nullptr, [](std::string_view) { return Error(); }, 64);
  EXPECT_EQ(resp.error().message(), "line too long");
}

TEST_F(HttpClientTest, CancellationAbortsAStalledTransferAtOnce) {
  FakeReply stalled = FakeReply::rawStream({"first\n"});
  stalled.stallAfterChunks = true;
  server.enqueue(stalled);
  auto ctx = Context::withCancel(Context::background());
  Request req;
  req.URL = server.url();
  auto start = Clock::now();
  // The line callback cancels the context once "first" arrives, while the server has gone silent;
  // the read must then end with errCanceled well within 5 s.
  auto resp = streamLines(ctx, req, nullptr, [&](std::string_view) {
    ctx.cancel();
    return Error();
  });
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(is(resp.error(), errCanceled())) << resp.error().message();
  EXPECT_LT(Clock::now() - start, 5s);
}

// The read timeout counts silence, not the length of the transfer: a peer that keeps
// sending slowly is read to the end, one that goes quiet is given up on.
TEST_F(HttpClientTest, ReadTimeoutEndsOnlyASilentTransfer) {
  FakeReply stalled = FakeReply::rawStream({"first\n"});
  stalled.stallAfterChunks = true;
  server.enqueue(stalled);
  // This stream lasts about 400 ms in all, longer than the 250 ms limit, but no gap between its
  // lines reaches 250 ms, so it is read to the end.
  server.enqueue(FakeReply::rawStream({"a\n", "b\n", "c\n", "d\n"}, 100ms));
  Request req;
  req.URL = server.url();
  req.ReadTimeout = 250ms;
  std::vector<std::string> lines;
  auto collect = [&](std::string_view line) {
    lines.emplace_back(line);
    return Error();
  };
  auto resp = streamLines(Context::background(), req, nullptr, collect);
  ASSERT_FALSE(resp.ok());
  // Without a Method set, the request is a POST, which is why the message starts with Post.
  EXPECT_EQ(resp.error().message(), "Post \"" + server.url() + "\": no data received for 250 ms");
  const auto* timeout = as<ReadTimeoutError>(resp.error());
  ASSERT_NE(timeout, nullptr);
  EXPECT_EQ(timeout->After, 250ms);
  EXPECT_EQ(lines, (std::vector<std::string>{"first"}));

  lines.clear();
  resp = streamLines(Context::background(), req, nullptr, collect);
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(HttpClientTest, TransportFailuresAndBadURLs) {
  std::string url = server.url();
  // With the server stopped, the connection fails and the error starts with the method and the
  // quoted URL.
  server.stop();
  Request req;
  req.URL = url;
  auto resp = Do(Context::background(), req);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().message().rfind("Post \"" + url + "\": ", 0), 0u)
      << resp.error().message();
  // checkUrl rejects the file scheme and a host that contains a space.
  EXPECT_FALSE(checkUrl("file:///etc/passwd").ok());
  EXPECT_FALSE(checkUrl("http://exa mple").ok());
  EXPECT_TRUE(checkUrl("https://api.example.com/v1").ok());
  // Each dash-separated word starts with a capital letter and continues in lower case.
  EXPECT_EQ(canonicalHeaderKey("x-api-KEY"), "X-Api-Key");
}

}  // namespace
}  // namespace tovi::http
