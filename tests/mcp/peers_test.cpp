// The client against the public MCP reference servers installed from npm by
// scripts/setup.sh: server-everything over stdio, SSE and streamable HTTP, and
// server-filesystem over stdio.
#include <arpa/inet.h>
#include <climits>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "base/process.h"
#include "mcp/children.h"
#include "mcp/client.h"
#include "mcp/manager.h"
#include "mcp/transport_http.h"
#include "mcp/transport_sse.h"

namespace tovi::mcp {
namespace {

using namespace std::chrono_literals;
using testing::children;
namespace fs = std::filesystem;

const std::string kPeers =
    std::string(TOVI_SOURCE_DIR) + "/tests/peers/node_modules/@modelcontextprotocol";
const std::string kEverything = kPeers + "/server-everything/dist/index.js";
const std::string kFilesystem = kPeers + "/server-filesystem/dist/index.js";

Context within(std::chrono::milliseconds d) {
  return Context::withTimeout(Context::background(), d);
}

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Real servers may need longer than the usual start deadline on a busy machine.
std::unique_ptr<MCPManager> newMCPManager() {
  auto manager = NewManager();
  manager->setStartTimeout(60s);
  return NewMCPManager(manager);
}

class Peers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kEverything) && fs::exists(kFilesystem))
        << "the MCP test peers are missing: run scripts/setup.sh";
    before_ = children();
  }

  // Starts server-everything in the given HTTP mode; returns its port.
  int serveEverything(const std::string& mode) {
    int port = freePort();
    ProcessOptions opts;
    // Node 18, Debian 12's, has the Web Crypto global that the SDK's HTTP transport uses
    // only behind this flag; later versions accept it as well.
    opts.args = {"node", "--experimental-global-webcrypto", kEverything, mode};
    opts.extraEnv = {"PORT=" + std::to_string(port)};
    auto started = Process::start(opts, Process::Pipes{false, false, false});
    EXPECT_TRUE(started.ok()) << started.error().message();
    if (!started.ok()) return 0;
    server_ = std::move(started).value();
    auto deadline = Clock::now() + 60s;
    while (!accepts(port) && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
    return port;
  }

  void stopServer() { server_.reset(); }

  // Starts the server through the manager, registers its tools and checks echo and add.
  void checkEverything(MCPManager& mcp, tools::Registry& registry, ServerConfig server) {
    Error started = mcp.StartServer(within(60s), server);
    ASSERT_FALSE(started) << started.message();
    Error found = mcp.DiscoverAndRegisterTools(within(60s), registry);
    ASSERT_FALSE(found) << found.message();
    auto echo = registry.Get("mcp__everything__echo");
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->Description.rfind("[MCP:everything] ", 0), 0u) << echo->Description;
    EXPECT_EQ(echo->Parameters["type"], "object");

    tools::ToolCall call{"1", "mcp__everything__echo", {{"message", "hello"}}};
    auto result = registry.Execute(within(60s), call);
    EXPECT_EQ(result.Error, "");
    EXPECT_EQ(result.Content, "Echo: hello\n");
    call = {"2", "mcp__everything__add", {{"a", 2}, {"b", 3}}};
    result = registry.Execute(within(60s), call);
    EXPECT_EQ(result.Error, "");
    EXPECT_EQ(result.Content, "The sum of 2 and 3 is 5.\n");
  }

  void expectNoNewChildren() {
    EXPECT_EQ(testing::childrenSettleTo(before_), before_) << "child processes were left behind";
  }

  std::set<pid_t> before_;
  std::unique_ptr<Process> server_;
};

TEST_F(Peers, EverythingOverStdio) {
  auto mcp = newMCPManager();
  tools::Registry registry;
  ServerConfig server;
  server.Name = "everything";
  server.Command = "node";
  server.Args = {kEverything, "stdio"};
  checkEverything(*mcp, registry, server);
  EXPECT_NE(children(), before_);
  EXPECT_FALSE(mcp->StopAll());
  expectNoNewChildren();
}

// The server learns that no roots are offered, reports progress when asked to,
// asks for sampling (which is refused) and returns every kind of content.
TEST_F(Peers, EverythingGetsItsRootsProgressAndEveryContentKind) {
  auto mcp = newMCPManager();
  tools::Registry registry;
  ServerConfig server;
  server.Name = "everything";
  server.Command = "node";
  server.Args = {kEverything, "stdio"};
  server.ToolTimeout = 1500ms;
  ASSERT_FALSE(mcp->StartServer(within(60s), server));
  mcp->registerTools(registry, 1000);
  auto run = [&](const std::string& tool, tools::Params params) {
    tools::ToolCall call{"1", "mcp__everything__" + tool, std::move(params)};
    return registry.Execute(within(60s), call);
  };

  // No roots are offered (the filesystem server would trade its configured directories
  // for them), so the server keeps its roots tool to itself.
  EXPECT_FALSE(registry.Get("mcp__everything__listRoots"));

  // Four seconds in all, never 1.5 s without news.
  auto progress = run("longRunningOperation", {{"duration", 4}, {"steps", 8}});
  EXPECT_EQ(progress.Error, "");
  EXPECT_EQ(progress.Content, "Long running operation completed. Duration: 4 seconds, Steps: 8.\n");

  auto image = run("getTinyImage", tools::Params::object());
  EXPECT_NE(image.Content.find("[image: image/png, "), std::string::npos) << image.Content;
  auto resource = run("getResourceReference", {{"resourceId", 1}});
  EXPECT_NE(resource.Content.find("Resource 1: This is a plaintext resource"), std::string::npos)
      << resource.Content;
  auto links = run("getResourceLinks", {{"count", 2}});
  EXPECT_NE(links.Content.find("[resource link: Resource 1 <test://static/resource/1>]"),
            std::string::npos)
      << links.Content;
  auto sampling = run("sampleLLM", {{"prompt", "hi"}});
  EXPECT_NE(sampling.Error.find("Method not found"), std::string::npos) << sampling.Error;
  EXPECT_FALSE(mcp->StopAll());
  expectNoNewChildren();
}

TEST_F(Peers, EverythingOverSSE) {
  int port = serveEverything("sse");
  ASSERT_GT(port, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/sse";

  // The endpoint event carries a path; it is joined to the stream's scheme and host.
  SSETransport transport(url, {});
  ASSERT_FALSE(transport.Connect(within(30s)));
  EXPECT_EQ(transport.postURL().rfind("http://127.0.0.1:" + std::to_string(port) + "/message?", 0),
            0u)
      << transport.postURL();
  auto blocked =
      std::async(std::launch::async, [&] { return transport.Receive(Context::background()); });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(transport.Close());
  ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(blocked.get().error().message(), "connection closed");

  auto mcp = newMCPManager();
  tools::Registry registry;
  ServerConfig server;
  server.Name = "everything";
  server.URL = url;  // no type: streamable HTTP is refused, SSE is used
  checkEverything(*mcp, registry, server);
  EXPECT_FALSE(mcp->StopAll());
  stopServer();
  expectNoNewChildren();
}

TEST_F(Peers, EverythingOverStreamableHTTP) {
  int port = serveEverything("streamableHttp");
  ASSERT_GT(port, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";

  auto transport = std::make_unique<HTTPTransport>(url, std::map<std::string, std::string>{});
  HTTPTransport* http = transport.get();
  Client client(std::move(transport));
  ASSERT_FALSE(client.Connect(within(10s)));
  auto init = client.Initialize(within(60s), "varnet", "1.0.0");
  ASSERT_TRUE(init.ok()) << init.error().message();
  EXPECT_FALSE(http->sessionID().empty());
  auto tools = client.ListTools(within(60s));
  ASSERT_TRUE(tools.ok()) << tools.error().message();
  EXPECT_GE(tools->tools.size(), 2u);
  EXPECT_FALSE(client.Close());

  auto mcp = newMCPManager();
  tools::Registry registry;
  ServerConfig server;
  server.Name = "everything";
  server.Type = "http";
  server.URL = url;
  checkEverything(*mcp, registry, server);
  EXPECT_FALSE(mcp->StopAll());
  stopServer();
  expectNoNewChildren();
}

TEST_F(Peers, FilesystemOverStdio) {
  fs::path dir = fs::temp_directory_path() / ("tovi-mcp-fs-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "note.txt") << "line one\nline two\n";
  const std::string root = fs::canonical(dir).string();

  auto mcp = newMCPManager();
  ServerConfig server;
  server.Name = "files";
  server.Type = "stdio";
  server.Command = "node";
  server.Args = {kFilesystem, root};
  Error started = mcp->StartServer(within(60s), server);
  ASSERT_FALSE(started) << started.message();
  tools::Registry registry;
  ASSERT_FALSE(mcp->DiscoverAndRegisterTools(within(60s), registry));

  tools::ToolCall read{"1", "mcp__files__read_text_file", {{"path", root + "/note.txt"}}};
  auto result = registry.Execute(within(60s), read);
  EXPECT_EQ(result.Error, "");
  EXPECT_EQ(result.Content, "line one\nline two\n\n");

  // Outside the allowed directory the server answers with isError.
  read.Parameters = {{"path", "/etc/hostname"}};
  result = registry.Execute(within(60s), read);
  EXPECT_EQ(result.Content, "");
  EXPECT_EQ(result.Error.rfind("MCP tool 'read_text_file' execution error: ", 0), 0u)
      << result.Error;

  EXPECT_FALSE(mcp->StopAll());
  expectNoNewChildren();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tovi::mcp
