// Faulty and unusual stdio servers (the python fake in its fault modes): every call
// ends, the server's own requests are answered, names and content reach the model,
// and one bad server costs only itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <map>
#include <mutex>
#include <regex>
#include <set>

#include "base/json.h"
#include "mcp/children.h"
#include "mcp/manager.h"

namespace tovi::mcp {
namespace {

using namespace std::chrono_literals;

// TOVI_SOURCE_DIR is a compile-time definition pointing at the source tree, so the script is found
// from any working directory.
const std::string kFake = std::string(TOVI_SOURCE_DIR) + "/tests/mcp/fake_stdio_server.py";

// Launches the fake with python3, passing the mode words after the script path; "more" is the
// default mode.
ServerConfig fake(const std::string& name, std::vector<std::string> modes = {"more"}) {
  ServerConfig s;
  s.Name = name;
  s.Type = "stdio";
  s.Command = "python3";
  s.Args = {kFake};
  s.Args.insert(s.Args.end(), modes.begin(), modes.end());
  s.StartupTimeout = 30s;  // python may start slowly on a busy machine
  return s;
}

Context within(std::chrono::milliseconds d) {
  return Context::withTimeout(Context::background(), d);
}

// Calls a tool by its exposed registry name under a deadline of 60 s by default; failures come
// back as text in `ToolResult.Error`.
tools::ToolResult run(tools::Registry& registry, const std::string& name,
                      tools::Params params = tools::Params::object(),
                      std::chrono::milliseconds bound = 60s) {
  tools::ToolCall call;
  call.Name = name;
  call.Parameters = std::move(params);
  return registry.Execute(within(bound), call);
}

// The members are initialised in declaration order, so `manager` exists before `mcp` takes it.
// `errs` is built before the constructor body runs, even though it is declared last.
struct Started {
  std::shared_ptr<Manager> manager = NewManager();
  MCPManager mcp{manager};
  tools::Registry registry;
  Registration reg;

  // `errs` holds one entry per server in the order given, which is what indexing like `errs[1]` in
  // the tests relies on.
  explicit Started(std::vector<ServerConfig> servers, size_t limit = 1000) {
    errs = mcp.startServers(Context::background(), servers);
    reg = mcp.registerTools(registry, limit);
  }
  // Every test that uses `Started` also checks that stopping all servers returns no error.
  ~Started() { EXPECT_FALSE(mcp.StopAll()); }
  std::vector<Error> errs;
};

TEST(CallsEnd, TimeoutProgressInvalidUTF8AndCrash) {
  // The fake answers one request at a time: the hung call gets a server of its own.
  ServerConfig hung = fake("hung");
  hung.ToolTimeout = 700ms;
  ServerConfig quick = fake("fake");
  quick.ToolTimeout = 700ms;
  // The "crash" mode gives the crashy server its own process, so its failure can reach no other
  // server.
  Started s({hung, quick, fake("crashy", {"crash", "more"})});
  for (const auto& e : s.errs) ASSERT_FALSE(e) << e.message();

  auto started = Clock::now();
  // Asks for a 30 s sleep, far longer than the 700 ms tool timeout.
  auto slept = run(s.registry, "mcp__hung__sleep", {{"seconds", 30}});
  EXPECT_EQ(slept.Error,
            "MCP tool 'sleep' timeout, please check if MCP server 'hung' is responding");
  EXPECT_LT(Clock::now() - started, 20s) << "the call waited for the server, not its limit";

  // Six progress notifications 0.3 s apart: 1.8 s in all, never 0.7 s without news.
  auto progress = run(s.registry, "mcp__fake__progress", {{"steps", 6}, {"every", 0.3}});
  // The call lasts 1.8 s, but it passes only if each progress notification restarts the 700 ms
  // wait.
  EXPECT_EQ(progress.Error, "");
  EXPECT_EQ(progress.Content, "done\n");

  auto utf8 = run(s.registry, "mcp__fake__bad_utf8");
  EXPECT_EQ(utf8.Error, "");
  // The invalid bytes come back replaced in the text rather than failing the call.
  EXPECT_EQ(utf8.Content, "caf\xEF\xBF\xBD ok\n");

  auto crashed = run(s.registry, "mcp__crashy__echo", {{"text", "hi"}});
  // `rfind(prefix, 0) == 0` is a starts-with check, since the transport detail after the prefix
  // varies.
  EXPECT_EQ(crashed.Error.rfind("MCP tool 'echo' call failed: server connection lost: ", 0), 0u)
      << crashed.Error;
}

TEST(ServerRequests, PingRootsAndUnknownAreAnsweredAndNeverTakenForOurAnswer) {
  Started s({fake("fake")});
  ASSERT_FALSE(s.errs[0]) << s.errs[0].message();
  // The server pings with ids 0 to 5 and with the id of the call itself.
  auto asked = run(s.registry, "mcp__fake__ask_client");
  ASSERT_EQ(asked.Error, "");
  auto answers = json::parse(asked.Content);
  ASSERT_TRUE(answers.ok()) << asked.Content;
  const auto& pings = (*answers)["pings"];
  // At least six pings, one for each id from 0 to 5, plus any sent with the call's own id.
  ASSERT_GE(pings.size(), 6u);
  std::set<int> ids;
  for (const auto& p : pings) {
    EXPECT_EQ(p["result"], json::Json::object()) << p.dump();
    ids.insert(p["id"].get<int>());
  }
  EXPECT_TRUE(ids.count((*answers)["call_id"].get<int>())) << "the call's own id was pinged";
  char cwd[PATH_MAX];
  ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
  const auto& roots = (*answers)["roots"]["result"]["roots"];
  ASSERT_EQ(roots.size(), 1u);
  // The only root offered is the process's working directory as a file URI.
  EXPECT_EQ(roots[0]["uri"], "file://" + std::string(cwd));
  EXPECT_EQ((*answers)["roots"]["id"], "r");
  // -32601 is the JSON-RPC code for an unknown method, which is the answer given to a request the
  // client does not handle.
  EXPECT_EQ((*answers)["other"]["error"]["code"], -32601);
  EXPECT_EQ((*answers)["other"]["id"], "s");
  // The call still works afterwards: its own answer was not consumed by a ping.
  EXPECT_EQ(run(s.registry, "mcp__fake__echo", {{"text", "after"}}).Content, "after\n");
}

TEST(Handshake, OffersTheCurrentRevisionAndNothingItCannotDo) {
  Started s({fake("fake"), fake("old", {"oldproto"})});
  ASSERT_FALSE(s.errs[0]);
  // One server refusing the handshake leaves the other's start untouched.
  EXPECT_EQ(s.errs[1].message(), "unsupported protocol version: \"1999-01-01\"");
  auto state = json::parse(run(s.registry, "mcp__fake__state").Content);
  ASSERT_TRUE(state.ok());
  const auto& params = (*state)["initialize"][0];
  EXPECT_EQ(params["protocolVersion"], "2025-11-25");
  EXPECT_EQ(params["capabilities"], json::Json::object());
  // The initialized notification was received exactly once.
  EXPECT_EQ((*state)["initialized"], 1);
}

TEST(Names, EveryExposedNameIsValidUniqueAndCallsTheRightTool) {
  Started s({fake("odd", {"oddnames"})});
  ASSERT_FALSE(s.errs[0]) << s.errs[0].message();
  // Names must be 1 to 64 characters drawn from letters, digits, underscore and hyphen.
  std::regex valid("^[a-zA-Z0-9_-]{1,64}$");
  std::set<std::string> names;
  for (const auto& t : s.registry.List()) {
    EXPECT_TRUE(std::regex_match(t->Name, valid)) << t->Name;
    names.insert(t->Name);
  }
  // The raw names include a dot, a space and 80 or 81 'y's, which are too long with the
  // "mcp__odd__" prefix. All six must still map to distinct valid names.
  ASSERT_EQ(names.size(), 6u);
  EXPECT_TRUE(names.count("mcp__odd__echo"));
  EXPECT_TRUE(names.count("mcp__odd__x__y"));
  // Each exposed name reaches the tool it stands for.
  std::set<std::string> called;
  for (const auto& name : names) {
    auto r = run(s.registry, name);
    EXPECT_EQ(r.Error, "") << name;
    called.insert(r.Content);
  }
  EXPECT_TRUE(called.count("called files.read\n"));
  EXPECT_TRUE(called.count("called files read\n"));
  EXPECT_TRUE(called.count("called " + std::string(80, 'y') + "\n"));
  EXPECT_TRUE(called.count("called " + std::string(81, 'y') + "\n"));
  EXPECT_EQ(called.size(), 6u);
}

TEST(Names, CollidingPrefixedNamesAreKeptApart) {
  std::set<std::string> taken;
  std::string first = bridgedToolName("x__y", "z", taken);
  taken.insert(first);
  // Without `taken` this would also give "mcp__x__y__z", so it receives a suffix after an
  // underscore instead.
  std::string second = bridgedToolName("x", "y__z", taken);
  EXPECT_EQ(first, "mcp__x__y__z");
  EXPECT_NE(second, first);
  EXPECT_EQ(second.rfind("mcp__x__y__z_", 0), 0u);
  EXPECT_EQ(bridgedToolName("s", "a.b"), bridgedToolName("s", "a.b")) << "names are stable";
  // Both names hold a character that is invalid in exposed names, yet they must not map to the
  // same name.
  EXPECT_NE(bridgedToolName("s", "a.b"), bridgedToolName("s", "a b"));
}

TEST(Names, ToolsPastTheLimitAreLeftOutWithAWarningAfterWhatIsRegistered) {
  auto manager = NewManager();
  MCPManager mcp(manager);
  ASSERT_FALSE(mcp.StartServer(Context::background(), fake("paged", {"paged"})));
  tools::Registry registry;
  tools::Tool builtin;
  builtin.Name = "read_file";
  registry.Register(builtin);
  // The limit counts the built-in tool already registered, leaving room for 49 of the server's 60
  // tools, so 11 are left out.
  Registration reg = mcp.registerTools(registry, 50);
  EXPECT_EQ(reg.registered, 49u);
  EXPECT_EQ(registry.List().size(), 50u);
  EXPECT_TRUE(registry.Get("read_file"));
  ASSERT_EQ(reg.warnings.size(), 1u);
  EXPECT_EQ(reg.warnings[0], "11 MCP tools not offered: at most 50 tools in all (setting max_tools)");
  EXPECT_FALSE(mcp.StopAll());
}

TEST(Content, EveryKindReachesTheModel) {
  Started s({fake("fake"), fake("paged", {"paged"})});
  ASSERT_FALSE(s.errs[0]);
  ASSERT_FALSE(s.errs[1]);
  // A text resource gives its text; a binary resource, a link and audio each give a one-line
  // summary with type or URI and size.
  EXPECT_EQ(run(s.registry, "mcp__fake__contents").Content,
            "hello from a resource\n"
            "[resource: file:///bin/x, 6 bytes]\n"
            "[resource link: syslog <file:///var/log/syslog>]\n"
            "[audio: audio/wav, 3 bytes]\n");
  EXPECT_EQ(run(s.registry, "mcp__fake__image_only").Content, "[image: image/png, 8 bytes]\n");
  // Structured content is passed on as compact JSON.
  EXPECT_EQ(run(s.registry, "mcp__fake__structured").Content, "{\"temperature\":21.5}\n");
  EXPECT_EQ(run(s.registry, "mcp__fake__two_texts").Content,
            "first\n[image: image/png, 3 bytes]\nsecond\n");
  // All three pages of the tool list.
  for (int i = 0; i < 60; ++i) {
    // Tools t00 to t59 only appear if every page of the list was fetched.
    EXPECT_TRUE(s.registry.Get(fmt::format("mcp__paged__t{:02d}", i))) << i;
  }
}

TEST(BadServers, DeepSchemaIsRefusedPerToolWithoutACrash) {
  Started s({fake("deep", {"deep"})});
  ASSERT_FALSE(s.errs[0]) << s.errs[0].message();
  EXPECT_FALSE(s.registry.Get("mcp__deep__deep"));
  EXPECT_TRUE(s.registry.Get("mcp__deep__echo"));
  // Only the deep tool is refused and the rest of the server registers, with one warning naming
  // the depth limit of 64.
  ASSERT_EQ(s.reg.warnings.size(), 1u);
  EXPECT_EQ(s.reg.warnings[0],
            "tool \"deep\" of server deep refused: its input schema is nested deeper than 64 levels");
}

TEST(BadServers, FailureCarriesTheCauseAndTheServersLastWords) {
  Started s({fake("loud", {"failloud"})});
  const std::string shown = s.errs[0].message();
  EXPECT_EQ(shown.rfind("initialize failed: server connection lost: ", 0), 0u) << shown;
  // The stderr lines the server printed before failing are joined with " | " after the cause.
  EXPECT_NE(shown.find("; stderr: starting fake | loading settings | "
                       "Error: API_TOKEN is not set"),
            std::string::npos)
      << shown;
}

TEST(BadServers, ASlowServerCostsOnlyItsOwnTools) {
  // A snapshot of this process's children, compared again once the servers are stopped.
  auto before = testing::children();
  // Long enough for python to start on a busy machine.
  ServerConfig slow = fake("slow", {"nolistanswer"});
  slow.StartupTimeout = 12s;
  ServerConfig silent = fake("silent", {"noinit"});
  silent.StartupTimeout = 12s;
  {
    Started s({slow, fake("good"), silent});
    // The slow server answers the handshake but never the tool list; the silent one never answers
    // the handshake. Both messages give the 12 s limit.
    EXPECT_EQ(s.errs[0].message(), "no tool list within 12 s");
    EXPECT_FALSE(s.errs[1]);
    EXPECT_EQ(s.errs[2].message(), "initialization timeout (12 s)");
    // Failed servers are not listed, and their tools are not registered.
    EXPECT_EQ(s.mcp.ListServers(), std::vector<std::string>{"good"});
    EXPECT_TRUE(s.registry.Get("mcp__good__echo"));
  }
  // The `Started` destructor has stopped everything, and the children must settle back to the
  // snapshot within ten seconds.
  EXPECT_EQ(testing::childrenSettleTo(before), before) << "a failed server still runs";
}

TEST(Reconnect, AnExitedStdioServerIsRestartedOnTheNextCallAFewTimesAMinute) {
  Started s({fake("flaky", {"exitcall"})});
  ASSERT_FALSE(s.errs[0]) << s.errs[0].message();
  std::mutex mu;
  std::vector<std::string> told;
  s.mcp.setReconnectCallback([&](const std::string& name) {
    std::lock_guard lock(mu);
    told.push_back(name);
  });
  // Polls for up to 10 s until the client is marked lost after the server exits.
  auto waitLost = [&] {
    auto client = s.manager->GetClient("flaky");
    ASSERT_TRUE(client.ok());
    auto deadline = Clock::now() + 10s;
    while (!(*client)->lost() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE((*client)->lost());
  };
  // Runs `kMaxRestarts + 1` calls: the first uses the original process and each later one needs a
  // restart.
  for (int i = 0; i <= Manager::kMaxRestarts; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(run(s.registry, "mcp__flaky__echo", {{"text", "again"}}).Content, "again\n");
    waitLost();  // the server exits after each answer
  }
  auto refused = run(s.registry, "mcp__flaky__echo", {{"text", "once more"}});
  EXPECT_NE(refused.Error.find("not restarting it again yet"), std::string::npos) << refused.Error;
  // One word per reconnection, none for the refused one.
  std::lock_guard lock(mu);
  // The callback fires once per restart, so it runs `kMaxRestarts` times.
  EXPECT_EQ(told, std::vector<std::string>(Manager::kMaxRestarts, "flaky"));
}

// Servers started in the background report one by one; stopping ends those still
// starting (here within an hour's deadline: a stop that waited would time the test out)
// and leaves no process behind.
TEST(Background, EachServerReportsAloneAndStoppingEndsThoseStillStarting) {
  auto before = testing::children();
  ServerConfig mute = fake("mute", {"nolistanswer"});
  // The hour-long limits keep both servers starting for the whole test unless stopped.
  mute.StartupTimeout = std::chrono::hours(1);
  ServerConfig silent = fake("silent", {"noinit"});
  silent.StartupTimeout = std::chrono::hours(1);
  // The broken server fails quickly and reports, unlike the hanging two.
  ServerConfig broken = fake("broken", {"failloud"});
  auto manager = NewManager();
  auto mcp = std::make_unique<MCPManager>(manager);
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, std::pair<Error, size_t>> reports;
  mcp->startServersInBackground(
      {mute, fake("good"), silent, broken},
      [&](size_t, const std::string& name, const Error& err, size_t tools) {
        std::lock_guard lock(mu);
        reports[name] = {err, tools};
        cv.notify_all();
      });
  {
    std::unique_lock lock(mu);
    // Only the good and the broken servers can report; the other two stay starting.
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return reports.size() >= 2; }));
    ASSERT_TRUE(reports.count("good"));
    EXPECT_FALSE(reports["good"].first);
    EXPECT_GT(reports["good"].second, 5u);
    ASSERT_TRUE(reports.count("broken"));
    EXPECT_NE(reports["broken"].first.message().find("stderr:"), std::string::npos)
        << reports["broken"].first.message();
  }
  tools::Registry registry;
  // Tools are registered only for the servers named in the list.
  Registration reg = mcp->registerTools(registry, 1000, {"good"});
  EXPECT_TRUE(registry.Get("mcp__good__echo"));
  // The registry started empty, so everything in it came from this call.
  EXPECT_EQ(reg.registered, registry.List().size());
  // The servers still starting are live processes at this point.
  EXPECT_NE(testing::children(), before);

  EXPECT_FALSE(mcp->StopAll());
  {
    std::lock_guard lock(mu);
    // The two servers cut short by the stop send no report.
    EXPECT_EQ(reports.size(), 2u) << "a start cut short by the stop is no failure to report";
  }
  EXPECT_EQ(testing::childrenSettleTo(before), before) << "a server still starting still runs";
  // Destroying without a stop waits for the starts as well.
  auto again = std::make_unique<MCPManager>(NewManager());
  // A null callback is accepted.
  again->startServersInBackground({mute}, nullptr);
  // The destructor runs without any `StopAll` first.
  again.reset();
  EXPECT_EQ(testing::childrenSettleTo(before), before);
}

}  // namespace
}  // namespace tovi::mcp
