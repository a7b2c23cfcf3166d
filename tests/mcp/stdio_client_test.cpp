// The client over the stdio transport, against a small python server that shows what
// real servers do not: answers out of order, float ids, error objects, chatter.
#include <signal.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <thread>

#include "base/json.h"
#include "mcp/client.h"
#include "mcp/transport_stdio.h"

namespace tovi::mcp {
namespace {

using namespace std::chrono_literals;

// Path of the Python server that every client test starts; TOVI_SOURCE_DIR has to be defined at
// build time so the tests find the script from any working directory.
const std::string kFake = std::string(TOVI_SOURCE_DIR) + "/tests/mcp/fake_stdio_server.py";

// Signal 0 delivers nothing and only checks the pid. The process counts as gone only when kill
// fails with ESRCH, so a permission failure (EPERM) reads as still alive, and so does an exited
// child that has not been reaped.
bool processGone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Holds a raw pointer to the transport beside the client that owns it, so tests can still ask for
// the child's pid after ownership has moved into the client. The pointer is only valid while
// client is alive.
struct Fake {
  StdioTransport* transport = nullptr;
  std::unique_ptr<Client> client;
};

// Builds argv as the script path followed by the mode words; for example {"chatty"} runs python3
// fake_stdio_server.py chatty. The env map goes to the child. A failed Connect is reported with
// EXPECT, because ASSERT cannot return from a function that yields a value, so the test then
// carries on with a client that is not connected.
Fake startFake(std::vector<std::string> modes = {}, std::map<std::string, std::string> env = {}) {
  std::vector<std::string> args = {kFake};
  args.insert(args.end(), modes.begin(), modes.end());
  auto transport = std::make_unique<StdioTransport>(StdioTransportConfig{"python3", args, env});
  Fake f;
  // Taken before the move below, since the unique_ptr is empty afterwards.
  f.transport = transport.get();
  f.client = NewClient(std::move(transport));
  Error e = f.client->Connect(Context::background());
  EXPECT_FALSE(e) << e.message();
  return f;
}

// Each call gets its own deadline counted from now, so a hung server fails one check instead of
// hanging the whole test binary.
Context within(std::chrono::milliseconds d) {
  return Context::withTimeout(Context::background(), d);
}

// Folds a failed call and an empty content list into readable strings, so one EXPECT_EQ both
// compares and explains every outcome.
std::string firstText(const Result<CallToolResult>& r) {
  if (!r.ok()) return "error: " + r.error().message();
  if (r->content.empty()) return "<no content>";
  return r->content[0].text;
}

TEST(StdioClient, HandshakeOnceThenToolsListAndCall) {
  auto f = startFake({"chatty"});
  auto init = f.client->Initialize(within(30s), "varnet", "1.0.0");
  ASSERT_TRUE(init.ok()) << init.error().message();
  EXPECT_EQ(init->serverInfo.name, "fake");
  // A second Initialize must also succeed; the state tool below shows that only one initialize
  // request reached the server.
  ASSERT_TRUE(f.client->Initialize(within(30s), "varnet", "1.0.0").ok());

  auto tools = f.client->ListTools(within(30s));
  ASSERT_TRUE(tools.ok()) << tools.error().message();
  // The fake offers seven tools, in its own order, with echo first.
  ASSERT_EQ(tools->tools.size(), 7u);
  EXPECT_EQ(tools->tools[0].name, "echo");

  EXPECT_EQ(firstText(f.client->CallTool(within(30s), "echo", Json{{"text", "hi"}})), "hi");
  // An empty object still arrives as an arguments field, as the server's reply shows.
  EXPECT_EQ(firstText(f.client->CallTool(within(30s), "args_seen", Json::object())),
            R"({"has_arguments": true})");

  auto state = json::parse(firstText(f.client->CallTool(within(30s), "state", {})));
  ASSERT_TRUE(state.ok());
  EXPECT_EQ((*state)["initialized"], 1);
  ASSERT_EQ((*state)["initialize"].size(), 1u);
  // The recorded params pin the exact field order, protocol version and client info that the
  // client sends.
  EXPECT_EQ(
      (*state)["initialize"][0],
      Json::parse(R"({"protocolVersion":"2025-11-25","capabilities":{},)"
                  R"("clientInfo":{"name":"varnet","version":"1.0.0"}})"));
  ASSERT_FALSE(f.client->Close());
}

TEST(StdioClient, MatchesResponsesByIdWhateverTheirOrderOrForm) {
  auto f = startFake();
  // The held call runs on its own thread because it cannot finish until release arrives; the sleep
  // below gives it time to be sent first.
  auto held = std::async(std::launch::async, [&] {
    json::OrderedJson out;
    Error e = f.client->Call(within(30s), "hold", std::nullopt, &out);
    // Returns the error text on failure, so both outcomes compare as strings.
    return e ? e.message() : json::dump(out);
  });
  // The server answers "release" first and the held request after it.
  std::this_thread::sleep_for(100ms);
  json::OrderedJson released;
  ASSERT_FALSE(f.client->Call(within(30s), "release", std::nullopt, &released));
  EXPECT_EQ(json::dump(released), R"({"who":"release"})");
  EXPECT_EQ(held.get(), R"({"who":"hold"})");

  json::OrderedJson out;
  // The server answers this one with a floating-point id, which must still match the request's
  // integer id.
  ASSERT_FALSE(f.client->Call(within(30s), "float_id", std::nullopt, &out));
  EXPECT_EQ(json::dump(out), R"({"float":true})");

  Error rpc = f.client->Call(within(30s), "no/such/method", std::nullopt);
  // A JSON-RPC error object becomes an Error whose message carries both the code and the text.
  EXPECT_EQ(rpc.message(), "RPC error -32601: Method not found");

  // A second answer to the same id is dropped without disturbing later calls.
  ASSERT_FALSE(f.client->Call(within(30s), "twice", std::nullopt, &out));
  // Only the first answer counts: n is 1.
  EXPECT_EQ(json::dump(out), R"({"n":1})");

  // The response to this call carries an empty result, which must leave the caller's output
  // exactly as it was.
  json::OrderedJson untouched = "unchanged";
  ASSERT_FALSE(f.client->Call(within(30s), "empty_result", std::nullopt, &untouched));
  EXPECT_EQ(untouched, "unchanged");

  // The server writes two messages in a single write; the reader must split them by line and still
  // match this call.
  ASSERT_FALSE(f.client->Call(within(30s), "two_in_one_write", std::nullopt, &out));
  EXPECT_EQ(json::dump(out), R"({"two":true})");
  ASSERT_FALSE(f.client->Call(within(30s), "split", std::nullopt, &out));
  // A 3000-character string comes in several pieces and is rebuilt whole.
  EXPECT_EQ(out["split"].get<std::string>().size(), 3000u);
  ASSERT_FALSE(f.client->Close());
}

TEST(StdioClient, CallEndsWithItsContextAndTheLateAnswerIsDropped) {
  auto f = startFake();
  // The server sleeps one second, so the 200 ms deadline ends the call first. The late answer must
  // be dropped, so the echo call that follows gets its own reply and not that one.
  Error e = f.client->Call(within(200ms), "slow", json::OrderedJson{{"seconds", 1}});
  EXPECT_TRUE(is(e, errDeadlineExceeded())) << e.message();
  auto r = f.client->CallTool(within(30s), "echo", Json{{"text", "after"}});
  EXPECT_EQ(firstText(r), "after");
  ASSERT_FALSE(f.client->Close());
}

// Without this the caller waits for as long as its context allows, which for the agent
// is until the user gives up.
TEST(StdioClient, CallsFailAtOnceWhenTheServerDiesMidCall) {
  // In crash mode the server dies during the call. The error must carry the connection-lost prefix
  // at once, without waiting out the 60-second deadline.
  auto f = startFake({"crash"});
  ASSERT_TRUE(f.client->Initialize(within(30s), "varnet", "1.0.0").ok());
  auto r = f.client->CallTool(within(60s), "echo", Json{{"text", "x"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("server connection lost: ", 0), 0u) << r.error().message();
  // A later call also fails, and not by deadline, which shows the lost connection is remembered.
  auto later = f.client->CallTool(within(60s), "echo", Json{{"text", "y"}});
  ASSERT_FALSE(later.ok());
  EXPECT_FALSE(is(later.error(), errDeadlineExceeded())) << later.error().message();
  ASSERT_FALSE(f.client->Close());
}

TEST(StdioClient, LoudStandardErrorNeverStallsTheServer) {
  // In stderr mode the server writes heavily to standard error. Eight round trips pass only if
  // that stream is drained, because a full pipe would block the child's writes.
  auto f = startFake({"stderr"});
  ASSERT_TRUE(f.client->Initialize(within(60s), "varnet", "1.0.0").ok());
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(firstText(f.client->CallTool(within(60s), "echo", Json{{"text", "x"}})), "x");
  }
  ASSERT_FALSE(f.client->Close());
}

TEST(StdioClient, ToolErrorsAndEnvironment) {
  // The env map adds the secret and overrides HOME, while PATH is still inherited, as the last
  // check shows.
  auto f = startFake({}, {{"TOVI_FAKE_SECRET", "s3cret"}, {"HOME", "/nowhere"}});
  auto failed = f.client->CallTool(within(30s), "fails", {});
  // A tool failure is a successful call with isError set, not an Error.
  ASSERT_TRUE(failed.ok());
  EXPECT_TRUE(failed->isError);
  EXPECT_EQ(firstText(failed), "it broke");
  EXPECT_EQ(firstText(f.client->CallTool(within(30s), "env", Json{{"name", "TOVI_FAKE_SECRET"}})),
            "s3cret");
  EXPECT_EQ(firstText(f.client->CallTool(within(30s), "env", Json{{"name", "HOME"}})), "/nowhere");
  EXPECT_NE(firstText(f.client->CallTool(within(30s), "env", Json{{"name", "PATH"}})), "<unset>");
  ASSERT_FALSE(f.client->Close());
}

TEST(StdioClient, CloseKillsAndReapsTheChildAndLaterCallsFail) {
  auto f = startFake();
  // The pid is positive while connected. Close must kill the child and also reap it, otherwise
  // kill(pid, 0) would still find the zombie; afterwards pid() returns -1.
  pid_t pid = f.transport->pid();
  ASSERT_GT(pid, 0);
  ASSERT_FALSE(f.client->Close());
  EXPECT_TRUE(processGone(pid));
  EXPECT_EQ(f.transport->pid(), -1);
  auto r = f.client->ListTools(within(2s));
  ASSERT_FALSE(r.ok());
  // After Close, a send fails at once with not connected instead of timing out.
  EXPECT_EQ(r.error().message(), "failed to send request: not connected");
}

TEST(StdioTransport, ConnectFailures) {
  struct Case {
    std::string command;
    std::vector<std::string> args;
    std::string want;  // empty: connects
  };
  // Connect itself reports a missing command or a missing script argument, before any message is
  // sent. Any other command connects, even one that never answers.
  const std::vector<Case> cases = {
      {"tovi-no-such-command", {}, "command not found: tovi-no-such-command"},
      {"/nonexistent/server", {}, "command not found: /nonexistent/server"},
      {"python3", {"/nonexistent/server.py"}, "target file not found: /nonexistent/server.py"},
      {"node", {"missing.mjs"}, "target file not found: missing.mjs"},
      {"python3", {"-c", "import sys; sys.stdin.read()"}, ""},
      {"python3", {".py"}, ""},  // too short to be a script path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    StdioTransport t({c.command, c.args, {}});
    Error e = t.Connect(Context::background());
    EXPECT_EQ(e.message(), c.want);
    // Only a connected transport has a child to close.
    if (!e) {
      EXPECT_FALSE(t.Close());
    }
  }

  StdioTransport twice({"python3", {"-c", "import sys; sys.stdin.read()"}, {}});
  ASSERT_FALSE(twice.Connect(Context::background()));
  // A second Connect on a live transport is refused, and the first child keeps running until Close
  // ends it.
  EXPECT_EQ(twice.Connect(Context::background()).message(), "already connected");
  EXPECT_FALSE(twice.Close());
}

TEST(StdioTransport, ChildThatExitsDeliversItsOutputThenReportsNotConnected) {
  // The child prints one message with no trailing newline and exits; the reader must still hand
  // that message over before it reports EOF.
  StdioTransport t({"python3", {"-c", "print('{\"last\":1}', end='')"}, {}});
  ASSERT_FALSE(t.Connect(Context::background()));
  auto last = t.Receive(within(30s));
  ASSERT_TRUE(last.ok()) << last.error().message();
  EXPECT_EQ(*last, R"({"last":1})");
  auto eof = t.Receive(within(30s));
  ASSERT_FALSE(eof.ok());
  EXPECT_EQ(eof.error().message(), "failed to read message: EOF");
  // The monitor notices the exit shortly after the end of the output.
  auto deadline = Clock::now() + 30s;
  while (t.pid() != -1 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // Once the pid is -1, both receiving and sending report not connected.
  EXPECT_EQ(t.Receive(within(1s)).error().message(), "not connected");
  EXPECT_EQ(t.Send(Context::background(), "{}").message(), "not connected");
  EXPECT_FALSE(t.Close());
}

TEST(StdioTransport, CloseEndsASendBlockedOnAChildThatDoesNotRead) {
  // The child never reads stdin. A 1 MiB write fills the pipe buffer, so Send blocks until Close
  // ends it.
  StdioTransport t({"python3", {"-c", "import time; time.sleep(60)"}, {}});
  ASSERT_FALSE(t.Connect(Context::background()));
  pid_t pid = t.pid();
  auto send = std::async(std::launch::async,
                         [&] { return t.Send(Context::background(), std::string(1 << 20, 'x')); });
  // A timeout here shows that Send is still blocked.
  EXPECT_EQ(send.wait_for(200ms), std::future_status::timeout);
  EXPECT_FALSE(t.Close());
  ASSERT_EQ(send.wait_for(10s), std::future_status::ready);
  // True means Send returned an error after Close broke the pipe.
  EXPECT_TRUE(send.get());
  EXPECT_TRUE(processGone(pid));
}

TEST(StdioTransport, ReceiveEndsWithItsContext) {
  StdioTransport t({"python3", {"-c", "import sys; sys.stdin.read()"}, {}});
  ASSERT_FALSE(t.Connect(Context::background()));
  // With nothing to read, Receive ends at its deadline; after Close it fails with not connected
  // instead.
  auto r = t.Receive(within(100ms));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(is(r.error(), errDeadlineExceeded()));
  EXPECT_FALSE(t.Close());
  EXPECT_EQ(t.Receive(within(100ms)).error().message(), "not connected");
}

}  // namespace
}  // namespace tovi::mcp
