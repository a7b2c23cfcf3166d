// The approval dialog as a person meets it: what it shows is what would run, and only a
// deliberate key, pressed while the dialog is on screen, answers it.
#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e/agent_fixture.h"

namespace tovi::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// One answer that asks for several commands at once.
FakeReply commandsReply(const std::vector<std::string>& commands,
                        std::chrono::milliseconds delay = 0ms) {
  Json calls = Json::array();
  for (size_t i = 0; i < commands.size(); ++i) {
    calls.push_back(
        {{"index", i},
         {"id", "call-" + std::to_string(i + 1)},
         {"function",
          {{"name", "execute_command"}, {"arguments", Json{{"command", commands[i]}}.dump()}}}});
  }
  return FakeReply::sse({delta({{"content", "Working on it. "}}), delta({{"tool_calls", calls}}),
                         delta(Json::object(), "tool_calls"), "[DONE]"},
                        delay);
}

class ApprovalTest : public AgentScreenTest {
 protected:
  // A directory the commands under test would remove.
  std::filesystem::path victim() {
    auto v = dir / "victim";
    std::filesystem::create_directories(v);
    std::ofstream(v / "keep") << "precious";
    return v;
  }
  bool dialogShown() { return screen().find("OK if I run") != std::string::npos; }
  void rejectAndFinish(const std::string& answer) {
    std::this_thread::sleep_for(kDialogArming);
    h->type("n");
    ASSERT_TRUE(waitFor(answer));
    ASSERT_TRUE(waitIdle());
  }
};

TEST_F(ApprovalTest, HiddenPartsOfACommandAreShownAsMarkers) {
  auto v = victim();
  for (std::string hiding : {"\r", "\x1b[2K\r", "\x1b[8m"}) {
    SCOPED_TRACE(::testing::PrintToString(hiding));
    chat.enqueue(callReply("execute_command",
                           {{"command", "rm -rf " + v.string() + " #" + hiding + "ls -la /tmp"}}));
    chat.enqueue(textReply("Left alone"));
  }
  startWithAgent();
  for (const char* marker : {"#␍ls -la /tmp", "#␛[2K␍ls -la /tmp", "#␛[8mls -la /tmp"}) {
    run("# list the temporary files");
    ASSERT_TRUE(waitFor("OK if I run"));
    ASSERT_TRUE(waitFor(marker));
    EXPECT_THAT(screen(), HasSubstr("rm -rf " + v.string()));
    rejectAndFinish("Left alone");
  }
  EXPECT_TRUE(std::filesystem::exists(v / "keep"));
}

TEST_F(ApprovalTest, ATallCommandKeepsTheQuestionAndScrollsToItsEnd) {
  std::string script;
  for (int i = 1; i <= 100; ++i) script += "echo step" + std::to_string(i) + "\n";
  script += "echo the-very-end";
  chat.enqueue(callReply("execute_command", {{"command", script}}));
  chat.enqueue(textReply("Not run"));
  startWithAgent();
  ASSERT_TRUE(h->resize(80, 24));
  ASSERT_TRUE(waitFor("Command Mode"));
  run("# run the script");
  ASSERT_TRUE(waitFor("OK if I run this command and read the output?"));
  EXPECT_THAT(screen(), HasSubstr("Reject ^C    Run ⏎"));
  EXPECT_THAT(screen(), HasSubstr("echo step1\n"));
  EXPECT_THAT(screen(), HasSubstr("lines 1–"));
  std::this_thread::sleep_for(kDialogArming);
  h->key("end");
  ASSERT_TRUE(waitFor("echo the-very-end"));
  EXPECT_THAT(screen(), HasSubstr("OK if I run this command and read the output?"));

  ASSERT_TRUE(h->resize(40, 12));
  ASSERT_TRUE(waitFor("Reject ^C"));
  EXPECT_THAT(screen(), HasSubstr("Run ⏎"));
  EXPECT_THAT(screen(), HasSubstr("OK if I run this command"));
  h->key("home");
  ASSERT_TRUE(waitFor("echo step1\n"));
  h->type("n");
  ASSERT_TRUE(waitFor("Not run"));
}

TEST_F(ApprovalTest, KeysTypedWhileTheModelThinksNeverApprove) {
  auto v = victim();
  // The model takes a moment: the user goes on typing, and the dialog opens mid-word.
  chat.enqueue(commandsReply({"rm -rf " + v.string()}, 300ms));
  chat.enqueue(textReply("Kept it"));
  startWithAgent();
  run("# tidy up");
  const std::string typing = "echo hello world yes ";
  bool seen = false;
  for (int i = 0; i < 400 && !seen; ++i) {
    h->type(std::string(1, typing[i % typing.size()]));
    std::this_thread::sleep_for(10ms);
    seen = dialogShown();
  }
  ASSERT_TRUE(seen);
  // A few more, as fingers do not stop at once.
  for (char c : std::string("y y")) {
    h->type(std::string(1, c));
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(800ms);
  EXPECT_TRUE(dialogShown()) << screen();
  EXPECT_TRUE(std::filesystem::exists(v / "keep"));
  EXPECT_THAT(screen(), HasSubstr("were ignored"));
  rejectAndFinish("Kept it");
  EXPECT_TRUE(std::filesystem::exists(v / "keep"));
}

TEST_F(ApprovalTest, ADoubleEnterDoesNotApproveTheNextCall) {
  auto v = victim();
  chat.enqueue(commandsReply({"echo first", "rm -rf " + v.string()}));
  chat.enqueue(textReply("Stopped there"));
  startWithAgent();
  run("# two things");
  ASSERT_TRUE(waitFor("Call 1 of 2"));
  std::this_thread::sleep_for(kDialogArming);
  h->key("enter");
  std::this_thread::sleep_for(150ms);
  h->key("enter");
  ASSERT_TRUE(waitFor("Call 2 of 2"));
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(dialogShown());
  EXPECT_TRUE(std::filesystem::exists(v / "keep"));
  rejectAndFinish("Stopped there");
  EXPECT_TRUE(std::filesystem::exists(v / "keep"));
}

TEST_F(ApprovalTest, ADialogWaitsBehindAReplProgramAndItsKeysNeverAnswer) {
  auto v = victim();
  // The model answers once the user has started python3.
  chat.enqueue(commandsReply({"rm -rf " + v.string()}, 1500ms));
  chat.enqueue(textReply("Kept it"));
  startWithAgent();
  run("# tidy up");
  ASSERT_TRUE(waitFor("Agent Processing"));
  run("python3 -q");
  ASSERT_TRUE(waitFor("Running... | Ctrl+D: Exit"));
  ASSERT_TRUE(waitFor("Assistant waits for approval", 30s));
  EXPECT_FALSE(dialogShown());
  for (const char* line : {"x = 1", "y", "print('in python', x)"}) {
    h->type(line);
    h->key("enter");
  }
  ASSERT_TRUE(waitFor("in python 1"));
  EXPECT_TRUE(std::filesystem::exists(v / "keep"));
  h->key("ctrl+d");
  ASSERT_TRUE(waitFor("OK if I run this command and read the output?"));
  EXPECT_THAT(screen(), HasSubstr("rm -rf " + v.string()));
  std::this_thread::sleep_for(kDialogArming);
  h->type("n");
  // The answer goes to the model (where the reply is shown is the request flow's
  // affair: the command typed meanwhile took the request's place on screen).
  ASSERT_TRUE(chat.waitForRequests(2));
  EXPECT_THAT(toolResultSent(chat.requests()[1]), HasSubstr("user_cancelled"));
  EXPECT_TRUE(std::filesystem::exists(v / "keep"));
}

TEST_F(ApprovalTest, AWriteThroughDotDotShowsTheResolvedPathAndADiff) {
  std::filesystem::create_directories(dir / "etc");
  std::filesystem::create_directories(dir / "work");
  std::ofstream(dir / "etc" / "sshd.conf") << "Port 22\nPermitRootLogin no\n";
  chat.enqueue(callReply("write_file", {{"file_path", "work/../etc/sshd.conf"},
                                        {"content", "Port 22\nPermitRootLogin yes\n"}}));
  chat.enqueue(textReply("Not written"));
  startWithAgent();
  run("# harden ssh");
  ASSERT_TRUE(waitFor("OK if I run"));
  ASSERT_TRUE(waitForWrapped("work/../etc/sshd.conf → " + (dir / "etc" / "sshd.conf").string()));
  EXPECT_THAT(screen(), HasSubstr("-PermitRootLogin no"));
  EXPECT_THAT(screen(), HasSubstr("+PermitRootLogin yes"));
  rejectAndFinish("Not written");
  EXPECT_EQ(slurp(dir / "etc" / "sshd.conf"), "Port 22\nPermitRootLogin no\n");
}

}  // namespace
}  // namespace tovi::e2e

namespace tovi::e2e {
namespace {

// "a" approves a command for the session: the identical call that follows runs without a
// dialog and says so, while a different command still asks.
TEST_F(ApprovalTest, AlwaysForThisSessionSkipsOnlyTheIdenticalCommand) {
  chat.enqueue(callReply("execute_command", {{"command", "uname -s"}}));
  chat.enqueue(callReply("execute_command", {{"command", "uname -s"}}));
  chat.enqueue(callReply("execute_command", {{"command", "uname -r"}}));
  chat.enqueue(textReply("All checked"));
  const std::string trail = (dir / "audit.jsonl").string();
  startWithAgent({{"audit_log", trail}, {"audit_syslog", false}});
  run("# which kernel");
  ASSERT_TRUE(waitFor("a: Always run this exact command in this session")) << screen();
  std::this_thread::sleep_for(kDialogArming);
  h->type("a");
  ASSERT_TRUE(waitFor("auto-approved (this session)")) << screen();
  ASSERT_TRUE(waitFor("uname -r")) << screen();
  ASSERT_TRUE(dialogShown()) << screen();
  rejectAndFinish("All checked");

  // Every record names the conversation the calls belong to: the stored session.
  std::ifstream in(trail);
  std::vector<std::string> sessions;
  for (std::string line; std::getline(in, line);) {
    auto record = json::parse(line);
    ASSERT_TRUE(record.ok()) << line;
    sessions.push_back((*record)["session"].get<std::string>());
  }
  ASSERT_FALSE(sessions.empty());
  for (const auto& s : sessions) EXPECT_EQ(s, sessions.front());
  // The session is saved in the background once the answer is in.
  const auto stored = sessionDir() / (sessions.front() + ".json");
  for (int i = 0; i < 400 && !std::filesystem::exists(stored); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(std::filesystem::exists(stored)) << sessions.front();
}

}  // namespace
}  // namespace tovi::e2e
