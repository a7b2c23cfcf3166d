// The agent console end to end: the real binary on a pseudo-terminal, its configuration
// pointing at a scripted chat server that runs in the test process, and a sandbox HOME
// that holds the session store.
#include <stdlib.h>
#include <sys/stat.h>

#include <time.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>

#include "base/json.h"
#include "e2e/tovi_fixture.h"
#include "support/fake_chat_server.h"

namespace tovi::e2e {
namespace {

using json::Json;
using ::testing::HasSubstr;
using tovi::testing::FakeChatServer;
using tovi::testing::FakeReply;
namespace fs = std::filesystem;

std::string delta(const Json& d, const Json& finish = nullptr) {
  return Json{{"choices", Json::array({{{"index", 0}, {"delta", d}, {"finish_reason", finish}}})}}
      .dump();
}

FakeReply toolCallReply(const std::string& text, const std::string& command) {
  Json call = {{"index", 0},
               {"id", "call-1"},
               {"function",
                {{"name", "execute_command"}, {"arguments", Json{{"command", command}}.dump()}}}};
  return FakeReply::sse({delta({{"content", text}}), delta({{"tool_calls", Json::array({call})}}),
                         delta(Json::object(), "tool_calls"), "[DONE]"});
}

FakeReply textReply(const std::string& text) {
  return FakeReply::sse({delta({{"content", text}}), delta(Json::object(), "stop"), "[DONE]"});
}

class ConsoleTest : public ToviTest {
 protected:
  void SetUp() override {
    ToviTest::SetUp();
    // The store goes under the sandbox HOME.
    unsetenv("XDG_DATA_HOME");
    ASSERT_FALSE(server.start());
  }
  void TearDown() override {
    ToviTest::TearDown();
    server.stop();
  }
  std::string writeConfig(bool withKey = true) {
    Json provider = {{"base_url", server.baseURL()}, {"model", "m-1"}};
    if (withKey) provider["api_key"] = "sk-e2e";
    Json cfg = {{"active_provider", "openai"}, {"providers", {{"openai", provider}}}};
    std::string path = (dir / "config.json").string();
    std::ofstream(path) << cfg.dump();
    return path;
  }
  void startWithAgent() {
    start({"-config", writeConfig()}, 120, 40);
    ASSERT_TRUE(waitIdle());
  }
  fs::path sessionDir() const { return dir / ".local/share/tovi_agent/sessions"; }

  FakeChatServer server;
};

TEST_F(ConsoleTest, ApprovedToolRunsAndTheAnswerCollapsesThenReloadsFromHistory) {
  server.enqueue(toolCallReply("Checking the directory", "ls /tmp"));
  server.enqueue(textReply("The directory holds temporary files"));
  startWithAgent();
  run("# what is in /tmp?");
  ASSERT_TRUE(waitFor("OK if I run this command and read the output?"));
  EXPECT_THAT(screen(), HasSubstr("Checking the directory"));
  EXPECT_THAT(screen(), HasSubstr("ls /tmp"));
  std::this_thread::sleep_for(kDialogArming);
  h->type("y");
  ASSERT_TRUE(waitFor("(Completed in 1 steps - press Ctrl+E to expand)"));
  EXPECT_THAT(screen(), HasSubstr("The directory holds temporary files"));
  ASSERT_TRUE(server.waitForRequests(2));
  EXPECT_THAT(server.requests()[1].body, ::testing::Not(HasSubstr("user_cancelled")));
  h->key("ctrl+e");
  ASSERT_TRUE(waitFor(">> Final Answer:"));

  run("/new");
  ASSERT_TRUE(waitFor("Started new session"));
  run("/history");
  ASSERT_TRUE(waitFor("Esc Close"));
  ASSERT_TRUE(waitFor("what is in /tmp?"));
  // The newest session (the one just started) is first; the answered one follows.
  h->key("down");
  h->key("enter");
  ASSERT_TRUE(waitFor("Loaded session: what is in /tmp?"));

  run("/history");
  ASSERT_TRUE(waitFor("Esc Close"));
  size_t files = 0;
  for (auto& e : fs::directory_iterator(sessionDir())) files += e.path().filename() != "index.json";
  h->key("down");
  h->type("d");
  // The deleted session's file goes; the view stays open.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  size_t now = files;
  while (now == files && std::chrono::steady_clock::now() < deadline) {
    now = 0;
    for (auto& e : fs::directory_iterator(sessionDir())) now += e.path().filename() != "index.json";
  }
  EXPECT_EQ(now, files - 1);
  EXPECT_THAT(screen(), HasSubstr("Esc Close"));
  h->key("esc");
  ASSERT_TRUE(waitIdle());
}

TEST_F(ConsoleTest, RejectedToolIsReportedToTheModel) {
  server.enqueue(toolCallReply("I will remove it", "rm -rf /tmp/nothing-here"));
  server.enqueue(textReply("Left it alone"));
  startWithAgent();
  run("# remove the junk");
  ASSERT_TRUE(waitFor("rm -rf /tmp/nothing-here"));
  std::this_thread::sleep_for(kDialogArming);
  h->type("n");
  ASSERT_TRUE(waitFor("Left it alone"));
  ASSERT_TRUE(server.waitForRequests(2));
  EXPECT_THAT(server.requests()[1].body, HasSubstr("user_cancelled"));
}

TEST_F(ConsoleTest, CtrlCCancelsARunningRequest) {
  FakeReply stalled = FakeReply::sse({delta({{"content", "Thinking about it"}})});
  stalled.stallAfterChunks = true;
  server.enqueue(stalled);
  startWithAgent();
  run("# take your time");
  ASSERT_TRUE(waitFor("Thinking about it"));
  h->key("ctrl+c");
  ASSERT_TRUE(waitFor("Task cancelled by user"));
  ASSERT_TRUE(waitIdle());
}

// A stream that pauses between its pieces, long enough to act while it runs.
FakeReply slowReply(const std::vector<std::string>& pieces) {
  std::vector<std::string> payloads;
  for (const auto& p : pieces) payloads.push_back(delta({{"content", p}}));
  payloads.push_back(delta(Json::object(), "stop"));
  payloads.push_back("[DONE]");
  return FakeReply::sse(payloads, 700ms);
}

TEST_F(ConsoleTest, ShellCommandDuringARequestRunsAndTheAnswerKeepsItsBlock) {
  server.enqueue(slowReply({"Disk use ", "is at ", "forty percent"}));
  startWithAgent();
  run("# how full is the disk?");
  ASSERT_TRUE(waitFor("Disk use"));
  run("echo shell-ran-$((6*7))");
  ASSERT_TRUE(waitFor("shell-ran-42"));
  ASSERT_TRUE(waitFor("(Completed in"));
  EXPECT_THAT(screen(), HasSubstr("Disk use is at forty percent"));
  ASSERT_TRUE(waitIdle());
  // The request ended: a new one is taken, not refused as unfinished.
  server.enqueue(textReply("Second answer"));
  run("# and now?");
  ASSERT_TRUE(waitFor("Second answer"));
  EXPECT_THAT(screen(), ::testing::Not(HasSubstr("unfinished task")));
}

TEST_F(ConsoleTest, ClearDuringARequestKeepsTheRequestsBlock) {
  server.enqueue(slowReply({"Load is ", "low ", "today"}));
  startWithAgent();
  run("echo before-clear");
  ASSERT_TRUE(waitFor("before-clear", 10s));
  ASSERT_TRUE(waitIdle());
  run("# how is the load?");
  ASSERT_TRUE(waitFor("Load is"));
  run("/clear");
  ASSERT_TRUE(waitFor("(Completed in"));
  EXPECT_THAT(screen(), HasSubstr("Load is low today"));
  EXPECT_THAT(screen(), ::testing::Not(HasSubstr("before-clear")));
}

TEST_F(ConsoleTest, ASilentModelStillShowsTimeAndBytesMoving) {
  FakeReply stalled = FakeReply::sse({delta({{"content", "Looking"}})});
  stalled.stallAfterChunks = true;
  server.enqueue(stalled);
  startWithAgent();
  run("# anything?");
  // "Looking" is 7 bytes; nothing more arrives, yet the seconds keep counting.
  ASSERT_TRUE(waitFor("1s · 7 B received"));
  ASSERT_TRUE(waitFor("3s · 7 B received"));
  h->key("ctrl+c");
  ASSERT_TRUE(waitFor("Task cancelled by user"));
  ASSERT_TRUE(waitIdle());
  EXPECT_THAT(screen(), ::testing::Not(HasSubstr("received")));
}

// Another instance sharing the HOME saved a session its index never listed, under a
// title that holds escape sequences and a line break (its first question, as typed).
TEST_F(ConsoleTest, HistoryListsAnotherInstancesSessionOnOneCleanRow) {
  fs::create_directories(sessionDir());
  const time_t stored = 1767701045;  // 2026-01-06T12:04:05Z, Jan 6 in any zone within 11 h
  std::string question = "clear\x1b[2J\x1b]0;owned\x07 the\nscreen";
  Json session = {
      {"id", "20260106_120405.000000001"},
      {"title", question},
      {"created_at", "2026-01-06T12:04:05Z"},
      {"updated_at", "2026-01-06T12:04:05Z"},
      {"messages",
       Json::array({{{"Role", "user"}, {"Parts", Json::array({{{"text", question}}})}},
                    {{"Role", "model"}, {"Parts", Json::array({{{"text", "Stored answer"}}})}}})}};
  std::ofstream(sessionDir() / "20260106_120405.000000001.json") << session.dump();
  std::ofstream(sessionDir() / "index.json") << R"({"sessions": [], "current_session": ""})";

  startWithAgent();
  run("/history");
  ASSERT_TRUE(waitFor("Esc Close"));
  ASSERT_TRUE(waitFor("Jan 6, 2026")) << "grouped by the stored time";
  std::string row;
  std::istringstream lines(screen());
  for (std::string line; std::getline(lines, line);) {
    if (line.find("screen") != std::string::npos) row = line;
  }
  EXPECT_THAT(row, HasSubstr("clear")) << "title on one row:\n" << screen();
  EXPECT_THAT(row, HasSubstr("the screen"));
  EXPECT_THAT(screen(), HasSubstr("History")) << "nothing in the title cleared the frame";
  EXPECT_THAT(h->rawOutput(), ::testing::Not(HasSubstr("]0;owned"))) << "nor set the title";

  // Deleting everything asks first; a key other than y keeps the sessions.
  h->type("D");
  ASSERT_TRUE(waitFor("Delete all 1 sessions?"));
  h->type("n");
  ASSERT_TRUE(waitFor("Esc Close"));
  EXPECT_TRUE(fs::exists(sessionDir() / "20260106_120405.000000001.json"));

  h->key("enter");
  ASSERT_TRUE(waitFor("Stored answer"));
  struct tm local {};
  localtime_r(&stored, &local);
  char clock[16];
  strftime(clock, sizeof clock, "%H:%M:%S", &local);
  EXPECT_THAT(screen(), HasSubstr(clock)) << "the block shows when it was stored";
}

TEST_F(ConsoleTest, MissingAPIKeyShowsTheConfigurationErrorAndItsSolution) {
  start({"-config", writeConfig(false)}, 100, 60);
  ASSERT_TRUE(waitFor(">> Configuration Error"));
  ASSERT_TRUE(waitFor("API Key not configured"));
  EXPECT_THAT(screen(), HasSubstr(">> Solution"));
  EXPECT_THAT(screen(), ::testing::Not(HasSubstr("failed to create LLM client")));
}

TEST_F(ConsoleTest, PreviousSessionSurvivesARestartInAPrivateFile) {
  server.enqueue(textReply("Uptime is fine"));
  startWithAgent();
  run("# how is the uptime?");
  ASSERT_TRUE(waitFor("Uptime is fine"));
  ASSERT_TRUE(waitIdle());
  h->key("ctrl+c");
  ASSERT_TRUE(h->waitForExit(20s));

  bool found = false;
  for (auto& e : fs::directory_iterator(sessionDir())) {
    std::ifstream in(e.path());
    std::string body((std::istreambuf_iterator<char>(in)), {});
    if (e.path().filename() == "index.json" || body.find("how is the uptime?") == std::string::npos)
      continue;
    found = true;
    struct stat st {};
    ASSERT_EQ(stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << e.path();
    EXPECT_EQ(body.find("sk-e2e"), std::string::npos) << "no key in the session file";
  }
  EXPECT_TRUE(found);

  startWithAgent();
  run("/history");
  ASSERT_TRUE(waitFor("how is the uptime?"));
}

}  // namespace
}  // namespace tovi::e2e
