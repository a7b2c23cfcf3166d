// Small MCP servers over HTTP for what the reference servers do not show: an answer
// stream cut before the response, a session the server forgets, the session's end, the
// protocol header, and an address without a type that only speaks the older SSE form.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/json.h"
#include "mcp/fake_http_server.h"
#include "mcp/manager.h"

namespace tovi::mcp {
namespace {

using namespace std::chrono_literals;
using json::Json;
using testing::FakeHTTPServer;

Context within(std::chrono::milliseconds d) {
  return Context::withTimeout(Context::background(), d);
}

Json answer(const Json& id, Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json initializeResult() {
  return Json{{"protocolVersion", "2025-06-18"},
              {"capabilities", {{"tools", Json::object()}}},
              {"serverInfo", {{"name", "fake-http"}, {"version", "1"}}}};
}

Json toolList() {
  return Json{{"tools",
               {{{"name", "echo"}, {"inputSchema", {{"type", "object"}}}},
                {{"name", "cut"}, {"inputSchema", {{"type", "object"}}}},
                {{"name", "resume"}, {"inputSchema", {{"type", "object"}}}}}}};
}

Json textResult(const std::string& text) {
  return Json{{"content", {{{"type", "text"}, {"text", text}}}}};
}

// Streamable HTTP at /mcp. Sessions are numbered; forget() makes the server lose the
// current one, as a restarted server would.
class StreamableServer {
 public:
  StreamableServer() {
    auto& s = fake.server();
    s.Post("/mcp", [this](const httplib::Request& req, httplib::Response& res) { post(req, res); });
    // Takes up an answer stream that was closed after its first event.
    s.Get("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      // No stream of its own for the client; only the one that resumes an answer.
      if (!req.has_header("Last-Event-ID")) {
        res.status = 405;
        return;
      }
      resumedFrom.push_back(req.get_header_value("Last-Event-ID"));
      if (pending.is_null()) {
        res.status = 405;
        return;
      }
      std::string event =
          "id: r-2\ndata: " + answer(pending, textResult("resumed")).dump() + "\n\n";
      pending = nullptr;
      res.set_chunked_content_provider("text/event-stream",
                                       [event](size_t, httplib::DataSink& sink) {
                                         sink.write(event.data(), event.size());
                                         sink.done();
                                         return true;
                                       });
    });
    s.Delete("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      deleted.push_back(req.get_header_value("Mcp-Session-Id"));
      res.status = 200;
    });
    fake.start();
  }

  void post(const httplib::Request& req, httplib::Response& res) {
    Json msg = Json::parse(req.body);
    std::string method = msg.value("method", "");
    std::string session = req.get_header_value("Mcp-Session-Id");
    std::unique_lock lock(mu);
    versions[method] = req.has_header("MCP-Protocol-Version")
                           ? req.get_header_value("MCP-Protocol-Version")
                           : "<none>";
    if (method == "initialize") {
      ++initializes;
      current = "s" + std::to_string(initializes);
      res.set_header("Mcp-Session-Id", current);
      res.set_content(answer(msg["id"], initializeResult()).dump(), "application/json");
      return;
    }
    if (session != current) {
      res.status = 404;
      res.set_content("unknown session", "text/plain");
      return;
    }
    if (!msg.contains("id")) {
      res.status = 202;
      return;
    }
    if (method == "tools/list") {
      res.set_content(answer(msg["id"], toolList()).dump(), "application/json");
    } else if (msg["params"]["name"] == "resume") {
      // A priming event with an id and a short retry, then the stream ends: the answer
      // waits for the client to come back.
      pending = msg["id"];
      res.set_chunked_content_provider("text/event-stream",
                                       [](size_t, httplib::DataSink& sink) {
                                         std::string prime = "id: r-1\nretry: 50\ndata: \n\n";
                                         sink.write(prime.data(), prime.size());
                                         sink.done();
                                         return true;
                                       });
    } else if (msg["params"]["name"] == "cut") {
      // An event stream that a proxy closes before the response was sent.
      res.set_chunked_content_provider("text/event-stream",
                                       [](size_t, httplib::DataSink& sink) {
                                         std::string note = ": keep-alive\n\n";
                                         sink.write(note.data(), note.size());
                                         sink.done();
                                         return true;
                                       });
    } else {
      std::string text = msg["params"]["arguments"].value("text", "");
      res.set_content(answer(msg["id"], textResult(text + " via " + session)).dump(),
                      "application/json");
    }
  }

  void forget() {
    std::lock_guard lock(mu);
    current = "forgotten";
  }

  FakeHTTPServer fake;
  std::mutex mu;
  std::string current;
  int initializes = 0;
  std::map<std::string, std::string> versions;
  std::vector<std::string> deleted;
  Json pending;  // the call whose answer the next GET carries
  std::vector<std::string> resumedFrom;
};

tools::ToolResult run(tools::Registry& registry, const std::string& name, tools::Params params) {
  tools::ToolCall call;
  call.Name = name;
  call.Parameters = std::move(params);
  return registry.Execute(within(30s), call);
}

TEST(StreamableHTTP, CutStreamLostSessionVersionHeaderAndSessionEnd) {
  StreamableServer server;
  auto manager = NewManager();
  MCPManager mcp(manager);
  ServerConfig config;
  config.Name = "web";
  config.URL = server.fake.url("/mcp");  // no type: streamable HTTP is tried first
  ASSERT_FALSE(mcp.StartServer(Context::background(), config));
  tools::Registry registry;
  EXPECT_EQ(mcp.registerTools(registry, 100).registered, 3u);

  EXPECT_EQ(run(registry, "mcp__web__echo", {{"text", "one"}}).Content, "one via s1\n");
  {
    std::lock_guard lock(server.mu);
    EXPECT_EQ(server.versions["initialize"], "<none>");
    EXPECT_EQ(server.versions["tools/list"], "2025-06-18");
    EXPECT_EQ(server.versions["tools/call"], "2025-06-18");
  }

  auto started = Clock::now();
  auto cut = run(registry, "mcp__web__cut", tools::Params::object());
  EXPECT_EQ(cut.Error,
            "MCP tool 'cut' call failed: RPC error -32000: the server closed the response stream "
            "before answering");
  EXPECT_LT(Clock::now() - started, 20s);

  // A stream closed after a numbered event is taken up again from that event.
  EXPECT_EQ(run(registry, "mcp__web__resume", tools::Params::object()).Content, "resumed\n");
  {
    std::lock_guard lock(server.mu);
    EXPECT_EQ(server.resumedFrom, std::vector<std::string>{"r-1"});
  }

  // The server lost the session: the call that finds out is sent again after a new handshake.
  server.forget();
  EXPECT_EQ(run(registry, "mcp__web__echo", {{"text", "two"}}).Content, "two via s2\n");
  EXPECT_EQ(server.initializes, 2);

  EXPECT_FALSE(mcp.StopAll());
  std::lock_guard lock(server.mu);
  EXPECT_EQ(server.deleted, std::vector<std::string>{"s2"});
}

// The older form: an event stream at /sse whose endpoint takes the posts.
class SSEOnlyServer {
 public:
  // numbered: every event carries an id, so a broken stream can be resumed.
  explicit SSEOnlyServer(bool numbered = false) : numbered_(numbered) {
    auto& s = fake.server();
    s.Get("/sse", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu);
        lastEventIDs.push_back(req.get_header_value("Last-Event-ID"));
      }
      res.set_chunked_content_provider(
          "text/event-stream",
          fake.eventStream(idLine() + "retry: 50\nevent: endpoint\ndata: /messages\n\n"));
    });
    s.Post("/messages", [this](const httplib::Request& req, httplib::Response& res) {
      Json msg = Json::parse(req.body);
      res.status = 202;
      if (!msg.contains("id")) return;
      std::string method = msg.value("method", "");
      Json result = method == "initialize"   ? initializeResult()
                    : method == "tools/list" ? toolList()
                                             : textResult("old " + msg["params"]["arguments"]
                                                                       .value("text", ""));
      if (method == "initialize") ++initializes;
      fake.push(idLine() + "event: message\ndata: " + answer(msg["id"], result).dump() + "\n\n");
    });
    fake.start();
  }
  std::string idLine() {
    std::lock_guard lock(mu);
    return numbered_ ? "id: e-" + std::to_string(++events) + "\n" : "";
  }
  FakeHTTPServer fake;
  std::mutex mu;
  int events = 0;
  std::atomic<int> initializes = 0;
  std::vector<std::string> lastEventIDs;

 private:
  bool numbered_;
};

TEST(StreamableHTTP, AnAddressWithoutTypeFallsBackToSSE) {
  SSEOnlyServer server;
  auto manager = NewManager();
  MCPManager mcp(manager);
  ServerConfig config;
  config.Name = "old";
  config.URL = server.fake.url("/sse");
  ASSERT_FALSE(mcp.StartServer(Context::background(), config));
  tools::Registry registry;
  EXPECT_EQ(mcp.registerTools(registry, 100).registered, 3u);
  EXPECT_EQ(run(registry, "mcp__old__echo", {{"text", "hi"}}).Content, "old hi\n");
  EXPECT_FALSE(mcp.StopAll());
}

// A server that numbers its events gets its broken stream opened again from the last
// event, with no new handshake; one that does not is reconnected on the next call.
TEST(SSE, ABrokenStreamIsReopenedFromTheLastEventWhereTheServerNumbersThem) {
  for (bool numbered : {true, false}) {
    SCOPED_TRACE(numbered);
    SSEOnlyServer server(numbered);
    auto manager = NewManager();
    MCPManager mcp(manager);
    ServerConfig config;
    config.Name = "old";
    config.Type = "sse";
    config.URL = server.fake.url("/sse");
    ASSERT_FALSE(mcp.StartServer(Context::background(), config));
    tools::Registry registry;
    mcp.registerTools(registry, 100);
    EXPECT_EQ(run(registry, "mcp__old__echo", {{"text", "one"}}).Content, "old one\n");
    server.fake.push("");  // the stream ends
    auto deadline = Clock::now() + 20s;
    for (;;) {
      {
        std::lock_guard lock(server.mu);
        if (server.lastEventIDs.size() >= 2 || Clock::now() > deadline) break;
      }
      if (!numbered) {
        // Nothing reopens it until a call finds the server gone and starts it again.
        auto client = manager->GetClient("old");
        if (client.ok() && (*client)->lost()) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(run(registry, "mcp__old__echo", {{"text", "two"}}).Content, "old two\n");
    std::lock_guard lock(server.mu);
    ASSERT_EQ(server.lastEventIDs.size(), 2u);
    EXPECT_EQ(server.lastEventIDs[0], "");
    EXPECT_EQ(server.lastEventIDs[1], numbered ? "e-4" : "");
    EXPECT_EQ(server.initializes, numbered ? 1 : 2);
    EXPECT_FALSE(mcp.StopAll());
  }
}

}  // namespace
}  // namespace tovi::mcp
