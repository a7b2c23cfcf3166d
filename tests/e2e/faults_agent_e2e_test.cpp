// Faults as the user meets them: a model server or an MCP server that breaks, a log that
// cannot be written, odd window sizes, binary output. Each case checks that nothing hangs,
// that the user is told, that nothing is lost, and that the interface takes the next line.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>

#include "base/json.h"
#include "e2e/agent_fixture.h"
#include "e2e/fake_mcp_http.h"

namespace tovi::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// One program meets every way a model server can break a streamed answer. Nothing is
// retried that the client must not retry, and every question stays in the session.
TEST_F(AgentScreenTest, ModelServerFaultsEndInAMessageAndKeepTheQuestion) {
  FakeReply dropped = FakeReply::sse({delta({{"content", "Half an ans"}})});
  dropped.dropAfterChunks = true;
  // A line without end: the client gives up at its bound instead of buffering for ever.
  std::vector<std::string> endless = {R"(data: {"choices":[{"delta":{"content":")"};
  for (int i = 0; i < 17; ++i) endless.push_back(std::string(1 << 20, 'x'));
  FakeReply endlessLine = FakeReply::rawStream(endless);
  endlessLine.stallAfterChunks = true;
  FakeReply noisy =
      FakeReply::sse({"{not json", "[1,2]", R"({"choices":"none"})", R"({"choices":[7]})",
                      R"({"choices":[{"delta":"x"}]})", delta({{"content", "Survived the noise"}}),
                      delta(Json::object(), "stop"), "[DONE]"});
  struct Case {
    std::string question;
    FakeReply reply;
    std::vector<std::string> shown;
  };
  const std::string failed = "❌ Error: agent error: LLM stream error: ";
  const std::string post = "[openai] POST " + chat.baseURL() + "/chat/completions - ";
  std::vector<Case> cases = {
      {"dropped?", dropped, {"Half an ans", failed + "error reading stream: "}},
      {"busy?", FakeReply::text(503, "overloaded"), {failed + post + "status 503: overloaded"}},
      {"busy again?", FakeReply::text(429, "slow down"), {failed + post + "status 429: slow down"}},
      {"endless?", endlessLine, {failed + "error reading stream: ", "line too long"}},
      {"noisy?", noisy, {"Survived the noise"}},
  };

  for (auto& c : cases) chat.enqueue(c.reply);
  startWithAgent();
  size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.question);
    run("# " + c.question);
    ++n;
    for (const auto& text : c.shown) EXPECT_TRUE(waitForWrapped(text, 60s));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(chat.requestCount(), n) << "a failed stream is not sent again";
  }
  expectUsable("still-here");

  std::string stored;
  for (const auto& [name, body] : filesBelow(sessionDir())) {
    if (name != "index.json") stored += body;
  }
  for (const auto& c : cases) EXPECT_THAT(stored, HasSubstr(c.question));
  EXPECT_THAT(stored, HasSubstr("Survived the noise"));
}

TEST_F(AgentScreenTest, SilentModelServerIsCancelledAtOnceByCtrlC) {
  FakeReply silent;
  silent.silent = true;  // holds the request until the test ends
  chat.enqueue(silent);
  chat.enqueue(textReply("Back again"));
  startWithAgent();
  run("# anyone there?");
  ASSERT_TRUE(chat.waitForRequests(1, 20s));
  ASSERT_TRUE(waitFor("Agent Processing"));
  h->key("ctrl+c");
  // The server would hold the request for as long as the test runs.
  EXPECT_TRUE(waitFor("Task cancelled by user", 10s));
  ASSERT_TRUE(waitIdle());
  run("# and now?");
  EXPECT_TRUE(waitFor("Back again"));
  expectUsable("after-cancel");
}

// Stdio servers that crash in the middle of a call, flood their standard error, or never
// answer a call: the agent goes on, the screen stays clean, Ctrl+C ends the wait, and the
// program still quits promptly with the silent server running.
TEST_F(AgentScreenTest, BrokenStdioServersNeitherStopTheAgentNorHangIt) {
  Json servers = {
      {"crashy", {{"command", "python3"}, {"args", {kFakeStdio, "crash"}}}},
      {"loud", {{"command", "python3"}, {"args", {kFakeStdio, "stderr"}}}},
      {"mute", {{"command", "python3"}, {"args", {kFakeStdio}}}},
  };
  chat.enqueue(callReply("mcp__crashy__echo", {{"text", "hi"}}));
  chat.enqueue(textReply("The server crashed"));
  chat.enqueue(callReply("mcp__loud__echo", {{"text", "loud-ok"}}));
  chat.enqueue(textReply("Loud but fine"));
  chat.enqueue(callReply("mcp__mute__sleep", {{"seconds", 3600}}));
  startWithAgent({{"mcpServers", servers}});
  // The servers start in the background; a request offers the tools of those ready.
  for (const char* name : {"crashy", "loud", "mute"}) {
    ASSERT_TRUE(waitFor(std::string("MCP server ") + name + " ready: 7 tools", 60s)) << name;
  }

  run("# crash it");
  approve();
  ASSERT_TRUE(waitFor("The server crashed", 60s));
  ASSERT_TRUE(chat.waitForRequests(2));
  EXPECT_THAT(toolResultSent(chat.requests()[1]),
              HasSubstr("MCP tool 'echo' call failed: server connection lost: "));
  ASSERT_TRUE(waitIdle());

  run("# be loud");
  approve();
  ASSERT_TRUE(waitFor("Loud but fine", 60s));
  EXPECT_THAT(toolResultSent(chat.requests()[3]), HasSubstr("loud-ok"));
  EXPECT_THAT(h->rawOutput(), Not(HasSubstr("xxxxxxxxxxxxxxxx"))) << "stderr reached the screen";
  ASSERT_TRUE(waitIdle());

  run("# wait for ever");
  approve();
  h->key("ctrl+c");
  EXPECT_TRUE(waitFor("Task cancelled by user", 10s));
  expectUsable("after-mute");

  h->key("ctrl+c");
  auto status = h->waitForExit(20s);
  ASSERT_TRUE(status.has_value()) << "the program did not quit with a silent server";
  EXPECT_TRUE(WIFEXITED(*status));
}

// Whether any process still runs with marker among its arguments.
bool anyProcessWith(const std::string& marker) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string cmdline = slurp(it->path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(marker) != std::string::npos) return true;
  }
  return false;
}

// MCP servers start behind the prompt: one that never lists its tools holds nothing,
// each other server says on screen that it is ready or why it failed, a server that went
// away and came back says so once, and quitting stops the one still starting.
TEST_F(AgentScreenTest, ServersStartBehindThePromptAndSayHowTheyFare) {
  const std::string marker = "mark-" + std::to_string(::getpid());
  Json servers = {
      {"mute",
       {{"command", "python3"},
        {"args", {kFakeStdio, "nolistanswer", marker}},
        {"startup_timeout_ms", 3600000}}},
      {"flaky", {{"command", "python3"}, {"args", {kFakeStdio, "exitcall"}}}},
      {"broken", {{"command", "python3"}, {"args", {kFakeStdio, "failloud"}}}},
  };
  startWithAgent({{"mcpServers", servers}});
  // Had start-up waited for the mute server, the shell would not answer for an hour.
  expectUsable("while-starting");
  ASSERT_TRUE(waitForWrapped("MCP server flaky ready: 7 tools", 60s));
  ASSERT_TRUE(waitForWrapped("MCP server broken failed:", 60s));
  EXPECT_TRUE(waitForWrapped("stderr: starting fake | loading settings | Error: API_TOKEN is not set"));
  EXPECT_THAT(screen(), Not(HasSubstr("MCP server mute"))) << "the mute server never answered";

  chat.enqueue(callReply("mcp__flaky__echo", {{"text", "one"}}));
  chat.enqueue(textReply("First echo done"));
  chat.enqueue(callReply("mcp__flaky__echo", {{"text", "two"}}));
  chat.enqueue(textReply("Second echo done"));
  run("# echo one");
  approve();
  ASSERT_TRUE(waitFor("First echo done", 60s));
  ASSERT_TRUE(waitIdle());
  // The server exited after its answer; the next call starts it again.
  run("# echo two");
  approve();
  ASSERT_TRUE(waitFor("Second echo done", 60s));
  ASSERT_TRUE(waitFor("MCP server flaky reconnected"));
  ASSERT_TRUE(chat.waitForRequests(4));
  EXPECT_THAT(toolResultSent(chat.requests()[3]), HasSubstr("two"));
  std::string shown = screen();
  size_t lines = 0;
  for (size_t at = shown.find("reconnected"); at != std::string::npos;
       at = shown.find("reconnected", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << shown;

  ASSERT_TRUE(anyProcessWith(marker));
  h->key("ctrl+c");
  ASSERT_TRUE(h->waitForExit(20s).has_value()) << "quitting waited for a server still starting";
  for (int i = 0; i < 500 && anyProcessWith(marker); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(anyProcessWith(marker)) << "the server still starting was left running";
}

TEST_F(AgentScreenTest, SSEServerThatClosesItsStreamFailsTheCallNotTheAgent) {
  FakeMCPServer mcp(FakeMCPServer::Form::SSE);
  mcp.start();
  chat.enqueue(callReply("mcp__events__close_stream", Json::object()));
  chat.enqueue(textReply("The event stream is gone"));
  startWithAgent({{"mcpServers", {{"events", {{"type", "sse"}, {"url", mcp.url()}}}}}});
  ASSERT_TRUE(waitFor("MCP server events ready", 60s));
  run("# close it");
  approve();
  ASSERT_TRUE(mcp.waitForClosedStream(20s));
  ASSERT_TRUE(waitFor("The event stream is gone", 60s));
  ASSERT_TRUE(chat.waitForRequests(2));
  EXPECT_THAT(toolResultSent(chat.requests()[1]),
              HasSubstr("MCP tool 'close_stream' call failed: server connection lost: "));
  expectUsable("after-sse");
}

// The disk fills up under the session store: a 64 KiB memory file system mounted over the
// store's parent in a private mount namespace, which works for root and a normal user alike.
TEST_F(AgentScreenTest, FullDiskKeepsThePreviousSessionFileAndSaysSo) {
  if (std::system("unshare -rm true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no private mount namespaces here";
  }
  fs::create_directories(dir / ".local/share");
  launcher = {"unshare",
              "-rm",
              "sh",
              "-c",
              "mount -t tmpfs -o size=64k tmpfs \"$HOME/.local/share\" && exec \"$@\"",
              "sh"};
  chat.enqueue(textReply("A short answer"));
  std::string big;
  while (big.size() < 128 * 1024) big += "filler words for a long answer ";
  chat.enqueue(textReply(big));
  startWithAgent();
  // The store as the program sees it, inside its namespace.
  fs::path store =
      fs::path("/proc") / std::to_string(h->pid()) / "root" / sessionDir().relative_path();

  run("# a short question");
  ASSERT_TRUE(waitFor("A short answer"));
  ASSERT_TRUE(waitIdle());
  std::map<std::string, std::string> before;
  for (int i = 0; i < 1000; ++i) {
    before = filesBelow(store);
    if (before.size() == 2) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(before.size(), 2u) << "the first answer was never stored";

  run("# a long question");
  EXPECT_TRUE(waitFor("❌ Failed to save session: ", 60s));
  EXPECT_THAT(screen(), HasSubstr("no space left on device"));
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(filesBelow(store), before) << "the stored session and index stay as they were";
  expectUsable("after-full-disk");
}

TEST_F(AgentScreenTest, LogThatCannotBeOpenedStopsTheStartWithTheReason) {
  std::ofstream(dir / "plain") << "a file, not a directory";
  std::string path = (dir / "plain" / "debug.log").string();
  start({"-log", path});
  auto status = h->waitForExit(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_THAT(h->rawOutput(),
              HasSubstr("Error initializing application: failed to initialize default file "
                        "logger: failed to create file logger: open " +
                        path + ": not a directory"));
}

// A log that opens but refuses every write must not cost the user anything.
TEST_F(AgentScreenTest, LogThatRefusesWritesChangesNothingForTheUser) {
  chat.enqueue(textReply("Answered without a log"));
  startWithAgent(Json::object(), {"-log", "/dev/full"});
  expectUsable("no-log");
  run("# still answering?");
  EXPECT_TRUE(waitFor("Answered without a log"));
  expectUsable("no-log-after");
}

// The window shrinks to one cell and grows to 500×200 in each mode; the program redraws
// for each size, stays in its mode and shows it again at a normal size.
TEST_F(AgentScreenTest, ExtremeWindowSizesInEveryMode) {
  chat.enqueue(callReply("execute_command", {{"command", "echo resized"}}));
  FakeReply thinking = FakeReply::sse({delta({{"content", "Still thinking"}})});
  thinking.stallAfterChunks = true;
  chat.enqueue(thinking);
  startWithAgent();

  auto cycle = [&](const std::string& marker, std::string atBig = "") {
    SCOPED_TRACE(marker);
    if (atBig.empty()) atBig = marker;
    for (auto [cols, rows] : {std::pair{1, 1}, std::pair{500, 200}}) {
      size_t before = h->rawOutput().size();
      ASSERT_TRUE(h->resize(cols, rows));
      // The program answers every size with a redraw (or, when it is gone, never).
      for (int i = 0; i < 1000 && h->rawOutput().size() == before; ++i) {
        std::this_thread::sleep_for(10ms);
      }
      ASSERT_GT(h->rawOutput().size(), before) << cols << "x" << rows << " drew nothing";
    }
    ASSERT_TRUE(waitFor(atBig));
    ASSERT_TRUE(h->resize(120, 40));
    ASSERT_TRUE(waitFor(marker));
  };

  cycle(kCommandStatus);
  h->key("ctrl+a");
  ASSERT_TRUE(waitFor("Agent Mode | Ctrl+A: Command"));
  cycle("Agent Mode | Ctrl+A: Command");
  h->key("ctrl+a");
  ASSERT_TRUE(waitIdle());

  run("/history");
  ASSERT_TRUE(waitFor("Esc Close"));
  cycle("Esc Close");
  h->key("esc");
  ASSERT_TRUE(waitIdle());

  run("cat");
  ASSERT_TRUE(waitFor("Running... | Ctrl+D: Exit"));
  cycle("Running... | Ctrl+D: Exit");
  h->key("ctrl+d");
  ASSERT_TRUE(waitIdle());

  run("bash -c 'trap \"echo size \\$(stty size)\" WINCH; printf \"\\033[?1049h\"; "
      "echo rea\"\"dy; while :; do sleep 0.1; done'");
  ASSERT_TRUE(waitFor("ready"));
  // A program that has the terminal is told each size itself.
  cycle("size 40 120", "size 200 500");
  h->key("ctrl+c");
  ASSERT_TRUE(waitIdle());

  run("# resize while asking");
  ASSERT_TRUE(waitFor("OK if I run this command and read the output?"));
  cycle("OK if I run this command and read the output?");
  approve();
  ASSERT_TRUE(waitFor("Still thinking"));
  cycle("Agent Processing");
  h->key("ctrl+c");
  ASSERT_TRUE(waitFor("Task cancelled by user"));
  expectUsable("after-resizes");
}

TEST_F(AgentScreenTest, BinaryAndInvalidUTF8OutputKeepTheInterfaceAndReachTheModel) {
  std::mt19937 random(20);
  std::string noise(64 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(random() & 0xff);
  std::ofstream(dir / "noise.bin", std::ios::binary) << noise;
  chat.enqueue(
      callReply("execute_command", {{"command", "printf 'ok \\377\\376 \\303\\050 end'"}}));
  chat.enqueue(textReply("Saw the odd bytes"));
  startWithAgent();

  run("cat noise.bin");
  // The noise may hold anything the screen shows, so the log says when it has ended.
  for (int i = 0; i < 2000 && log().find("Command completed") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_THAT(log(), HasSubstr("Command completed"));
  run("/clear");
  for (int i = 0; i < 1000 && screen().find("$ cat noise.bin") != std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  expectUsable("after-noise");
  run("printf 'bad \\377\\376 \\303\\050 end\\n'");
  EXPECT_TRUE(waitFor(" end\n  [OK]"));
  expectUsable("after-bad-utf8");

  run("# show me odd bytes");
  approve();
  ASSERT_TRUE(waitFor("Saw the odd bytes", 60s));
  ASSERT_TRUE(chat.waitForRequests(2));
  ASSERT_FALSE(chat.requests()[1].json().is_null()) << "the body is not JSON";
  std::string observed = toolResultSent(chat.requests()[1]);
  EXPECT_THAT(observed, HasSubstr("ok "));
  EXPECT_THAT(observed, HasSubstr(" end"));
  expectUsable("after-agent");
  for (const auto& [name, body] : filesBelow(sessionDir())) {
    EXPECT_TRUE(json::parse(body).ok()) << name << " is not JSON";
  }
}

}  // namespace
}  // namespace tovi::e2e
