// The SSE and HTTP transports against small local servers, for what the reference
// servers do not show: odd event streams, error statuses, answers without a line feed.
#include <gtest/gtest.h>

#include <future>

#include "base/json.h"
#include "mcp/client.h"
#include "mcp/fake_http_server.h"
#include "mcp/transport_http.h"
#include "mcp/transport_sse.h"

namespace tovi::mcp {
namespace {

using namespace std::chrono_literals;
using testing::FakeHTTPServer;

// Each test bounds its blocking calls with a deadline made from the background context, so a stuck
// transport fails the test instead of hanging it.
Context within(std::chrono::milliseconds d) {
  return Context::withTimeout(Context::background(), d);
}

// baseURLOf keeps the scheme and host:port and drops the path and query, and returns text without
// a scheme unchanged; parseSSELine trims the spaces and the CR/LF around a value, files a line
// starting with ':' under "other", and gives a blank line, the end of an event, an empty kind.
TEST(SSETransport, BaseURLAndEventLines) {
  EXPECT_EQ(baseURLOf("http://host:8080/sse?x=1"), "http://host:8080");
  EXPECT_EQ(baseURLOf("https://host"), "https://host");
  EXPECT_EQ(baseURLOf("not a url"), "not a url");
  EXPECT_EQ(parseSSELine("data:  {\"a\":1} \r\n").value, "{\"a\":1}");
  EXPECT_EQ(parseSSELine("event:endpoint\n").kind, "event");
  EXPECT_EQ(parseSSELine("id: 7").kind, "id");
  EXPECT_EQ(parseSSELine("id: 7").value, "7");
  EXPECT_EQ(parseSSELine("retry: 500\r").value, "500");
  EXPECT_EQ(parseSSELine(": comment").kind, "other");
  EXPECT_EQ(parseSSELine("\r\n").kind, "");
}

// An event stream at /sse whose endpoint is /messages; each post comes back as an event.
class SSEServer {
 public:
  explicit SSEServer(std::string prelude, int streamStatus = 200) {
    auto& s = fake.server();
    s.Get("/sse",
          [this, prelude, streamStatus](const httplib::Request& req, httplib::Response& res) {
            record("GET", req);
            res.status = streamStatus;
            if (streamStatus == 200) {
              // The stream opens with the prelude and then carries whatever push() adds later,
              // which is how the POST handler's echoes reach Receive.
              res.set_chunked_content_provider("text/event-stream", fake.eventStream(prelude));
            }
          });
    s.Post("/messages", [this](const httplib::Request& req, httplib::Response& res) {
      record("POST", req);
      if (req.body.find("fail") != std::string::npos) {
        res.status = 500;
        res.set_content("broken", "text/plain");
        return;
      }
      // For {"split":1,"b":2} the comma is at index 10, so the two data lines are {"split":1, and
      // "b":2}. With no comma, npos + 1 wraps to 0, which gives an empty first line and the whole
      // body in the second.
      if (auto comma = req.body.find(','); req.body.find("split") != std::string::npos) {
        fake.push("event: message\ndata: " + req.body.substr(0, comma + 1) +
                  "\ndata: " + req.body.substr(comma + 1) + "\n\n");
      } else {
        // The id line is put ahead of the event to show that an id field does not disturb the data
        // the transport returns.
        fake.push("id: 3\nevent: message\ndata: " + req.body + "\n\n");
      }
      // 202 with no body: the answer travels only over the event stream, not in the POST response.
      res.status = 202;
    });
    port = fake.start();
  }

  // Only the latest headers per method are kept. The lock is needed because handlers run on server
  // threads while the test reads.
  void record(const std::string& method, const httplib::Request& req) {
    std::lock_guard lock(mu);
    headers[method] = req.headers;
  }
  std::string header(const std::string& method, const std::string& name) {
    std::lock_guard lock(mu);
    auto it = headers[method].find(name);
    return it == headers[method].end() ? "<none>" : it->second;
  }

  FakeHTTPServer fake;
  int port = 0;
  std::mutex mu;
  std::map<std::string, httplib::Headers> headers;
};

// The prelude has a comment, an unrelated event, a retry-only block and an endpoint event with no
// data before the real endpoint, so Connect must skip all of them. The relative path is joined to
// the stream's scheme and host.
TEST(SSETransport, SkipsOtherEventsJoinsRelativeEndpointAndCarriesMessages) {
  SSEServer server(
      ": comment\nevent: other\ndata: x\n\nretry: 10\n\nevent: endpoint\n\n"
      "event: endpoint\ndata: /messages?session=abc\n\n");
  SSETransport t(server.fake.url("/sse"), {{"x-api-key", "k1"}, {"Accept", "text/event-stream"}});
  ASSERT_FALSE(t.Connect(within(10s)));
  EXPECT_EQ(t.postURL(), server.fake.url("/messages?session=abc"));
  // A second Connect is refused with an error rather than opening another stream.
  EXPECT_EQ(t.Connect(within(1s)).message(), "already connected");
  EXPECT_EQ(server.header("GET", "Accept"), "text/event-stream");
  EXPECT_EQ(server.header("GET", "X-Api-Key"), "k1");

  // A falsy Error means success. The server answers with 202 and pushes the body back as an event,
  // which Receive then returns.
  ASSERT_FALSE(t.Send(within(10s), R"({"jsonrpc":"2.0","id":1,"result":{}})"));
  EXPECT_EQ(server.header("POST", "Content-Type"), "application/json");
  EXPECT_EQ(server.header("POST", "X-Api-Key"), "k1");
  auto message = t.Receive(within(10s));
  ASSERT_TRUE(message.ok()) << message.error().message();
  EXPECT_EQ(*message, R"({"jsonrpc":"2.0","id":1,"result":{}})");

  ASSERT_FALSE(t.Send(within(10s), R"({"split":1,"b":2})"));
  // The two data lines of one event are joined with a single line feed.
  EXPECT_EQ(*t.Receive(within(10s)), "{\"split\":1,\n\"b\":2}");

  EXPECT_EQ(t.Send(within(10s), R"({"fail":1})").message(),
            "unexpected status code: 500, body: broken");

  // With the background context Receive has no deadline, so only Close can end it. The 100 ms wait
  // confirms it is really blocked first.
  auto blocked = std::async(std::launch::async, [&] { return t.Receive(Context::background()); });
  EXPECT_EQ(blocked.wait_for(100ms), std::future_status::timeout);
  EXPECT_FALSE(t.Close());
  ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(blocked.get().error().message(), "connection closed");
  EXPECT_EQ(t.Send(within(1s), "{}").message(), "not connected");
}

// Each line is 6 + 65536 + 1 = 65543 bytes. The loop appends lines until the total exceeds
// kMaxEvent, and the whole text is pushed at once with no blank line ending the event.
TEST(SSETransport, AnEventThatNeverEndsFailsTheStream) {
  SSEServer server("event: endpoint\ndata: /messages\n\n");
  SSETransport t(server.fake.url("/sse"), {});
  ASSERT_FALSE(t.Connect(within(10s)));
  // Every line is within the bound of a line; together they pass the bound of an event.
  // One push: the fake server holds its queue while it writes.
  std::string line = "data: " + std::string(64u << 10, 'x') + "\n";
  std::string endless;
  while (endless.size() <= SSETransport::kMaxEvent) endless += line;
  server.fake.push(std::move(endless));
  auto message = t.Receive(within(60s));
  ASSERT_FALSE(message.ok());
  EXPECT_EQ(message.error().message(),
            "event longer than " + std::to_string(SSETransport::kMaxEvent) + " bytes");
  // Overflow ends the stream for good, and Close still returns no error afterwards.
  EXPECT_TRUE(t.ended());
  EXPECT_FALSE(t.Close());
}

TEST(SSETransport, ConnectFailures) {
  {
    // An absolute endpoint URL is used as given, not joined to the stream's host. Port 1 is never
    // contacted because only Connect and Close are called.
    SSEServer absolute("event: endpoint\ndata: http://127.0.0.1:1/elsewhere\n\n");
    SSETransport t(absolute.fake.url("/sse"), {});
    ASSERT_FALSE(t.Connect(within(10s)));
    EXPECT_EQ(t.postURL(), "http://127.0.0.1:1/elsewhere");
    EXPECT_FALSE(t.Close());
  }
  {
    SSEServer silent("event: hello\ndata: x\n\n");
    SSETransport t(silent.fake.url("/sse"), {});
    // Without an endpoint event Connect gives up at the context deadline. The transport is left
    // unconnected, as the Receive on the next line shows.
    EXPECT_EQ(t.Connect(within(500ms)).message(),
              "failed to get endpoint: timeout waiting for endpoint event");
    EXPECT_EQ(t.Receive(within(100ms)).error().message(), "not connected");
  }
  {
    SSEServer missing("", 404);
    SSETransport t(missing.fake.url("/sse"), {});
    EXPECT_EQ(t.Connect(within(10s)).message(), "unexpected status code: 404");
  }
}

// A streamable-HTTP-like endpoint at /mcp whose answers depend on the method.
class HTTPServer {
 public:
  // Every request's Accept, X-Token and method are recorded under the lock. A message without an
  // id, a notification, gets a bare 202. Requests are answered in the shape their method name
  // selects.
  HTTPServer() {
    fake.server().Post("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
      auto msg = json::parse(req.body);
      ASSERT_TRUE(msg.ok());
      std::string method = msg->value("method", "");
      {
        std::lock_guard lock(mu);
        accept = req.get_header_value("Accept");
        token = req.get_header_value("X-Token");
        methods.push_back(method);
      }
      // JSON-RPC notifications carry no id and get no reply body.
      if (!msg->contains("id")) {
        res.status = 202;
        return;
      }
      json::Json reply = {
          {"jsonrpc", "2.0"},
          {"id", (*msg)["id"]},
          {"result", {{"method", method}, {"session", req.get_header_value("Mcp-Session-Id")}}}};
      std::string line = json::dump(reply);
      if (method == "initialize") {
        reply["result"]["protocolVersion"] = "2025-03-26";
        line = json::dump(reply);
        res.set_header("Mcp-Session-Id", "sess-1");
        // The initialize answer comes as an event stream and sets the session id that later
        // requests must send.
        res.set_content("event: message\ndata: " + line + "\n\n", "text/event-stream");
      } else if (method == "no_newline") {
        res.set_content(line, "application/json");
      } else if (method == "queued") {
        res.status = 202;
        res.set_content("queued", "text/plain");
      } else if (method == "slow") {
        std::this_thread::sleep_for(300ms);
        res.set_content(line + "\n", "application/json");
      } else {
        json::Json note = {{"jsonrpc", "2.0"}, {"method", "notifications/message"}};
        // A notification line ending in CRLF comes before the result. The client must skip it and
        // still pick out the reply.
        res.set_content(json::dump(note) + "\r\n" + line + "\n", "application/json");
      }
    });
    port = fake.start();
  }

  FakeHTTPServer fake;
  int port = 0;
  std::mutex mu;
  std::string accept, token;
  std::vector<std::string> methods;
};

// Folding both the error and the result into one string lets each call be checked with a single
// comparison.
std::string resultText(Client& client, const std::string& method) {
  json::OrderedJson out;
  Error e = client.Call(within(10s), method, std::nullopt, &out);
  return e ? e.message() : json::dump(out);
}

TEST(HTTPTransport, TalksToServersThatAnswerWithLinesOrEvents) {
  HTTPServer server;
  {
    // Receive before Connect reports "not connected". After Connect, with no request in flight, it
    // reports that no response stream exists.
    HTTPTransport idle(server.fake.url("/mcp"), {});
    EXPECT_EQ(idle.Receive(within(1s)).error().message(), "not connected");
    ASSERT_FALSE(idle.Connect(within(1s)));
    EXPECT_EQ(idle.Receive(within(1s)).error().message(), "no active response stream");
    EXPECT_EQ(idle.Connect(within(1s)).message(), "already connected");
  }
  auto transport = NewHTTPTransport(server.fake.url("/mcp"), {{"X-Token", "t0k"}});
  // The raw pointer stays valid because the client owns the transport until the end of the test.
  HTTPTransport* http = transport.get();

  Client client(std::move(transport));
  ASSERT_FALSE(client.Connect(within(1s)));
  auto init = client.Initialize(within(10s), "varnet", "1.0.0");
  ASSERT_TRUE(init.ok()) << init.error().message();
  EXPECT_EQ(http->sessionID(), "sess-1");
  {
    std::lock_guard lock(server.mu);
    // Initialize sends the initialized notification after the initialize request.
    EXPECT_EQ(server.methods,
              (std::vector<std::string>{"initialize", "notifications/initialized"}));
    EXPECT_EQ(server.accept, "application/json, text/event-stream");
    EXPECT_EQ(server.token, "t0k");
  }

  EXPECT_EQ(resultText(client, "lines"), R"({"method":"lines","session":"sess-1"})");
  EXPECT_EQ(resultText(client, "no_newline"), R"({"method":"no_newline","session":"sess-1"})");
  EXPECT_EQ(resultText(client, "queued"),
            "failed to send request: unexpected status code: 202, body: queued");

  // Each of two concurrent requests gets the answer from its own response body.
  auto first = std::async(std::launch::async, [&] { return resultText(client, "slow"); });
  auto second = std::async(std::launch::async, [&] { return resultText(client, "slow"); });
  EXPECT_EQ(first.get(), R"({"method":"slow","session":"sess-1"})");
  EXPECT_EQ(second.get(), R"({"method":"slow","session":"sess-1"})");

  EXPECT_FALSE(client.Close());
  // Closing the client closes its transport, so direct Sends are refused afterwards.
  EXPECT_EQ(http->Send(within(1s), "{}").message(), "not connected");
}

// Fails every Receive at once and counts the attempts.
class FailingTransport : public Transport {
 public:
  Error Close() override { return Error(); }
  Error Connect(const Context&) override { return Error(); }
  Result<std::string> Receive(const Context&) override {
    ++receives;
    return Error("no active response stream");
  }
  Error Send(const Context&, const std::string&) override { return Error(); }
  std::atomic<int> receives{0};
};

// Connect starts the client's receive loop. Fewer than 200 attempts in one second means the loop
// waits at least about 5 ms on average between failures, and more than 0 shows the loop runs at
// all.
TEST(Client, ReceiveLoopDoesNotSpinOnATransportThatFailsAtOnce) {
  auto transport = std::make_unique<FailingTransport>();
  FailingTransport* failing = transport.get();
  Client client(std::move(transport));
  ASSERT_FALSE(client.Connect(Context::background()));
  std::this_thread::sleep_for(1s);
  // Unpaced, the loop would make millions of attempts in that second.
  EXPECT_LT(failing->receives.load(), 200);
  EXPECT_GT(failing->receives.load(), 0);
  EXPECT_FALSE(client.Close());
}

}  // namespace
}  // namespace tovi::mcp
