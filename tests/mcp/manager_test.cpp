// The server manager and the tool bridge over the python fake server.
#include <gtest/gtest.h>

#include <thread>

#include "mcp/children.h"
#include "mcp/manager.h"

namespace tovi::mcp {
namespace {

using namespace std::chrono_literals;

// TOVI_SOURCE_DIR is a compile definition pointing at the source tree.
const std::string kFake = std::string(TOVI_SOURCE_DIR) + "/tests/mcp/fake_stdio_server.py";

// Mode words go after the script path. fake("bad", {"nolist"}) runs python3 with Args {script,
// "nolist"}.
ServerConfig fake(const std::string& name, std::vector<std::string> modes = {}) {
  ServerConfig s;
  s.Name = name;
  s.Type = "stdio";
  s.Command = "python3";
  s.Args = {kFake};
  s.Args.insert(s.Args.end(), modes.begin(), modes.end());
  return s;
}

Context within(std::chrono::milliseconds d) {
  return Context::withTimeout(Context::background(), d);
}

// Long causes are cut to 160 characters plus "...". A 170-character cause keeps its first 100 'a's
// and 60 'b's. A 200-character command name is dropped, leaving only the phrase.
TEST(SimplifyError, ShortPhrasesForKnownFailures) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      // The missing command or file is named.
      {"command not found: foo", "command not found: foo"},
      {"target file not found: /x.py", "target file not found: /x.py"},
      {"command not found: " + std::string(200, 'f'), "command not found"},
      {"failed to connect: dial tcp: connection refused", "connection refused"},
      {"failed to connect: Get \"http://h:1/\": Failed to connect to h port 1 after 0 ms: "
       "Couldn't connect to server",
       "connection refused"},
      {"lookup x: no such host", "host not found"},
      {"failed to connect: Get \"http://x/\": Could not resolve host: x", "host not found"},
      {"open /x: permission denied", "permission denied"},
      {"failed to get endpoint: timeout waiting for endpoint event", "timeout"},
      // Anything else is the cause itself, cut to one line.
      {std::string(160, 'a'), std::string(160, 'a')},
      {std::string(161, 'a'), std::string(160, 'a') + "..."},
      {std::string(100, 'a') + std::string(70, 'b'), std::string(100, 'a') + std::string(60, 'b') + "..."},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(simplifyError(Error(in)).message(), want) << in;
  }
  // An empty Error stays empty.
  EXPECT_FALSE(simplifyError(Error()));
}

TEST(Manager, StartFailuresAreShortAndLeaveNothingBehind) {
  auto manager = NewManager();
  manager->setStartTimeout(30s);  // python may start slowly on a busy machine
  MCPManager mcp(manager);
  // The message is empty on success, so successes and failures can be compared alike.
  auto start = [&](ServerConfig s) { return mcp.StartServer(Context::background(), s).message(); };

  ServerConfig missing = fake("missing");
  missing.Command = "tovi-no-such-server";
  EXPECT_EQ(start(missing), "command not found: tovi-no-such-server");
  ServerConfig badScript = fake("bad");
  badScript.Args = {"/nonexistent/server.py"};
  EXPECT_EQ(start(badScript), "target file not found: /nonexistent/server.py");
  ServerConfig untyped = fake("untyped");
  // With no type and no URL the server is started over stdio, and the start succeeds.
  untyped.Type.clear();  // no URL: stdio
  EXPECT_EQ(start(untyped), "");
  ServerConfig odd = fake("odd");
  odd.Type = "websocket";
  EXPECT_EQ(start(odd), "unsupported transport type: websocket");
  ServerConfig disabled = fake("off");
  disabled.Disabled = true;
  EXPECT_EQ(start(disabled), "disabled");
  EXPECT_EQ(start(fake("")), "missing server name");
  ServerConfig empty;
  empty.Name = "empty";
  EXPECT_EQ(start(empty), "missing command or url");
  ServerConfig sse;
  sse.Name = "sse";
  sse.URL = "http://127.0.0.1:1/sse";  // an empty type with a URL: HTTP, then SSE
  // Port 1 refuses the connection, and the long cause is reduced to the short phrase.
  EXPECT_EQ(start(sse), "connection refused");
  ServerConfig http = sse;
  http.Type = "http";
  http.URL.clear();
  http.Command = "x";
  // A command does not stand in for the missing URL when the type is http.
  EXPECT_EQ(start(http), "failed to create transport: URL is required for HTTP transport");

  ASSERT_EQ(start(fake("one")), "");
  EXPECT_EQ(start(fake("one")), "duplicate name");
  // Failed starts leave no entry, and the rejected duplicate does not replace the first "one". The
  // names come back in name order even though "untyped" was started first.
  EXPECT_EQ(mcp.ListServers(), (std::vector<std::string>{"one", "untyped"}));
  EXPECT_FALSE(mcp.StopAll());
  EXPECT_TRUE(mcp.ListServers().empty());
}

TEST(Manager, ServerThatNeverAnswersTheHandshakeIsStopped) {
  auto before = testing::children();
  auto manager = NewManager();
  auto started = Clock::now();
  // In "noinit" mode the script never answers the handshake, and StartupTimeout replaces the
  // manager's default deadline.
  ServerConfig silent = fake("silent", {"noinit"});
  silent.StartupTimeout = 3s;
  EXPECT_EQ(manager->AddServer(Context::background(), silent).message(),
            "initialization timeout (3 s)");
  // The failure comes only after the full 3 s, not early.
  EXPECT_GE(Clock::now() - started, 3s);
  EXPECT_TRUE(manager->ListServers().empty());
  // The child set must settle back to its earlier state, which shows the silent python process was
  // stopped.
  EXPECT_EQ(testing::childrenSettleTo(before), before) << "the silent server still runs";
}

TEST(Bridge, RegistersPrefixedToolsWhoseHandlersCallTheServer) {
  auto manager = NewManager();
  manager->setStartTimeout(30s);  // python may start slowly on a busy machine
  MCPManager mcp(manager);
  ASSERT_FALSE(mcp.StartServer(Context::background(), fake("fake")));

  auto listed = mcp.GetTools(within(30s));
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  ASSERT_EQ(listed->size(), 7u);
  EXPECT_EQ((*listed)[0].Name, "mcp__fake__echo");
  EXPECT_EQ((*listed)[0].Description, "Echoes its text");
  // GetTools lists prefixed names and plain descriptions but attaches no handler. Handlers come
  // only from DiscoverAndRegisterTools.
  EXPECT_FALSE((*listed)[0].Handler);

  tools::Registry registry;
  ASSERT_FALSE(mcp.DiscoverAndRegisterTools(within(30s), registry));
  auto echo = registry.Get("mcp__fake__echo");
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->Description, "[MCP:fake] Echoes its text");
  EXPECT_EQ(echo->Parameters["properties"]["text"]["type"], "string");
  auto odd = registry.Get("mcp__fake__odd_schema");
  ASSERT_TRUE(odd);
  // A tool whose schema is odd is registered with an empty object schema.
  EXPECT_EQ(odd->Parameters, tools::Params::object());

  struct Case {
    std::string tool;
    tools::Params params;
    std::chrono::milliseconds within;
    std::string content, error;
  };
  // Text parts each end with a line feed. An image becomes a placeholder with its type and size.
  // An error result joins its texts with no separator. A 300 ms deadline ends the 2 s sleep call
  // with the timeout message.
  const std::vector<Case> cases = {
      {"echo", {{"text", "hi"}}, 30s, "hi\n", ""},
      {"two_texts", tools::Params::object(), 30s, "first\n[image: image/png, 3 bytes]\nsecond\n", ""},
      {"two_texts_error", tools::Params::object(), 30s, "",
       "MCP tool 'two_texts_error' execution error: firstsecond"},
      {"fails", tools::Params::object(), 30s, "", "MCP tool 'fails' execution error: it broke"},
      {"unknown", tools::Params::object(), 30s, "",
       "MCP tool 'unknown' call failed: RPC error -32602: unknown tool unknown"},
      {"sleep",
       {{"seconds", 2}},
       300ms,
       "",
       "MCP tool 'sleep' timeout, please check if MCP server 'fake' is responding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    tools::ToolCall call;
    call.Name = "mcp__fake__" + c.tool;
    call.Parameters = c.params;
    auto result = registry.Execute(within(c.within), call);
    EXPECT_EQ(result.Content, c.content);
    EXPECT_EQ(result.Error, c.error);
  }

  EXPECT_EQ(manager->CallTool(within(2s), "nobody", "echo", {}).error().message(),
            "server nobody not found");
  EXPECT_FALSE(mcp.StopAll());
  // Handlers stay in the registry after StopAll but fail, because the server is no longer known.
  tools::ToolCall late;
  late.Name = "mcp__fake__echo";
  EXPECT_EQ(registry.Execute(within(2s), late).Error,
            "MCP tool 'echo' call failed: server fake not found");
}

TEST(Bridge, AServerThatCannotListItsToolsFailsAlone) {
  auto manager = NewManager();
  manager->setStartTimeout(30s);  // python may start slowly on a busy machine
  MCPManager mcp(manager);
  ASSERT_FALSE(mcp.StartServer(Context::background(), fake("good")));
  // A server whose tools/list fails is not kept, and the failure message carries the RPC error.
  EXPECT_EQ(mcp.StartServer(Context::background(), fake("bad", {"nolist"})).message(),
            "tools/list failed: RPC error -32000: no tools today");
  tools::Registry registry;
  EXPECT_FALSE(mcp.DiscoverAndRegisterTools(within(30s), registry));
  // Only the good server's seven tools are registered, and discovery itself returns no error.
  EXPECT_EQ(registry.List().size(), 7u);
  EXPECT_EQ(mcp.ListServers(), std::vector<std::string>{"good"});
  auto listed = mcp.GetTools(within(30s));
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->size(), 7u);
  EXPECT_FALSE(mcp.StopAll());
}

}  // namespace
}  // namespace tovi::mcp
