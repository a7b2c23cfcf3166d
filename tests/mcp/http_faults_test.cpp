// Small MCP servers over HTTP for what the reference servers do not show: an answer
// stream cut before the response, a session the server forgets, the session's end, the
// protocol header, and an address without a type that only speaks the older SSE form.
#include <gtest/gtest.h>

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
                {{"name", "cut"}, {"inputSchema", {{"type", "object"}}}}}}};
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
  EXPECT_EQ(mcp.RegisterTools(registry, 100).registered, 2u);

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
  SSEOnlyServer() {
    auto& s = fake.server();
    s.Get("/sse", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/event-stream",
                                       fake.eventStream("event: endpoint\ndata: /messages\n\n"));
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
      fake.push("event: message\ndata: " + answer(msg["id"], result).dump() + "\n\n");
    });
    fake.start();
  }
  FakeHTTPServer fake;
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
  EXPECT_EQ(mcp.RegisterTools(registry, 100).registered, 2u);
  EXPECT_EQ(run(registry, "mcp__old__echo", {{"text", "hi"}}).Content, "old hi\n");
  EXPECT_FALSE(mcp.StopAll());
}

}  // namespace
}  // namespace tovi::mcp
