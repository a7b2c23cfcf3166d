#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/agent.h"
#include "base/json.h"
#include "support/fake_chat_server.h"

namespace tovi::agent {
namespace {

using json::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tovi::testing::FakeChatServer;
using tovi::testing::FakeReply;

std::string delta(const Json& d, const Json& finish = nullptr) {
  return Json{{"choices", Json::array({{{"index", 0}, {"delta", d}, {"finish_reason", finish}}})}}
      .dump();
}

FakeReply toolCallReply(const std::string& text, const std::string& id, const std::string& name,
                        const Json& args) {
  Json call = {
      {"index", 0}, {"id", id}, {"function", {{"name", name}, {"arguments", args.dump()}}}};
  return FakeReply::sse({delta({{"content", text}}), delta({{"tool_calls", Json::array({call})}}),
                         delta(Json::object(), "tool_calls"), "[DONE]"});
}

FakeReply textReply(const std::vector<std::string>& pieces) {
  std::vector<std::string> payloads;
  for (const auto& p : pieces) payloads.push_back(delta({{"content", p}}));
  payloads.push_back(delta(Json::object(), "stop"));
  payloads.push_back("[DONE]");
  return FakeReply::sse(payloads);
}

std::string describe(const executor::StreamEvent& e) {
  std::string s = executor::String(e.Type) + "/" + std::to_string(e.StepNumber) + "/" + e.Content;
  if (e.Error) s += "!" + e.Error.message();
  return s;
}

class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server.start());
    std::string pattern = (std::filesystem::temp_directory_path() / "tovi-agent-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    dir = pattern;
  }
  void TearDown() override {
    server.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string write(const std::string& name, const std::string& content) {
    std::string path = dir + "/" + name;
    std::ofstream(path) << content;
    return path;
  }
  std::string configFile(int maxSteps = 0) {
    Json cfg = {
        {"active_provider", "openai"},
        {"max_react_steps", maxSteps},
        {"providers",
         {{"openai", {{"api_key", "sk-test"}, {"base_url", server.baseURL()}, {"model", "m-1"}}}}}};
    return write("config.json", cfg.dump());
  }
  std::unique_ptr<VavedAviAgent> build(int maxSteps = 0) {
    auto a = NewVavedAviAgent(configFile(maxSteps));
    EXPECT_TRUE(a.ok()) << a.error().message();
    return a.ok() ? std::move(*a) : nullptr;
  }
  VavedAviAgent::StreamCallback recorder() {
    return [this](const executor::StreamEvent& e) {
      events.push_back(describe(e));
      return tovi::Error();
    };
  }

  FakeChatServer server;
  std::string dir;
  std::vector<std::string> events;
};

TEST_F(AgentTest, AnswersThroughOneToolRoundWithStreamedEventsInOrder) {
  auto agent = build();
  ASSERT_TRUE(agent);
  std::string file = write("motd.txt", "the disk is fine\n");
  server.enqueue(toolCallReply("Let me look", "call-1", "read_file", {{"file_path", file}}));
  server.enqueue(textReply({"The file says ", "the disk is fine"}));

  auto r = agent->SendMessageStream(Context::background(), "what does motd say?", recorder());
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "The file says the disk is fine");
  EXPECT_THAT(
      events,
      ElementsAre("thought_chunk/0/Let me look", "action/1/read_file",
                  "observation/1/the disk is fine\n", "thought_chunk/1/The file says ",
                  "thought_chunk/1/the disk is fine", "complete/1/The file says the disk is fine"));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  Json first = requests[0].json();
  EXPECT_EQ(first["tools"].size(), 7u);
  std::string system = first["messages"][0]["content"];
  EXPECT_THAT(system, HasSubstr("- **read_file**: "));
  EXPECT_THAT(system, HasSubstr("## ReAct Framework"));
  EXPECT_THAT(requests[1].body, HasSubstr("the disk is fine"));
  EXPECT_THAT(requests[1].body, HasSubstr("call-1"));

  auto history = agent->GetHistory(false);
  EXPECT_EQ(history.size(), 4u);
  ASSERT_FALSE(agent->ClearHistory());
  EXPECT_TRUE(agent->GetHistory(false).empty());
  EXPECT_TRUE(agent->Executor().GetSteps().empty());
  ASSERT_FALSE(agent->SetHistory(history));
  EXPECT_EQ(agent->GetHistory(false), history);
}

TEST_F(AgentTest, AccessorsForTheWelcomeScreen) {
  auto agent = build(-3);
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->ProviderName(), "openai");
  EXPECT_EQ(agent->ModelName(), "m-1");
  EXPECT_EQ(agent->ToolNames().size(), 7u);
  EXPECT_TRUE(agent->MCPServerNames().empty());
  EXPECT_TRUE(agent->SubAgentNames().empty());
  EXPECT_TRUE(agent->InitWarnings().empty());
  auto* loop = dynamic_cast<executor::ReActExecutor*>(&agent->Executor());
  ASSERT_TRUE(loop);
  EXPECT_EQ(loop->MaxSteps(), 10);
  EXPECT_FALSE(agent->Close());
}

TEST_F(AgentTest, AssemblyFailures) {
  auto noProvider = NewVavedAviAgent(write("empty.json", R"({"providers":{}})"));
  ASSERT_FALSE(noProvider.ok());
  EXPECT_EQ(noProvider.error().message().rfind("failed to create LLM client: ", 0), 0u)
      << noProvider.error().message();
  EXPECT_NE(as<config::ConfigError>(noProvider.error()), nullptr);

  auto broken = NewVavedAviAgent(write("broken.json", "{not json"));
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message().rfind("failed to load config: ", 0), 0u)
      << broken.error().message();
}

TEST_F(AgentTest, HistoryOperationsAreRefusedWhileARequestRuns) {
  auto agent = build();
  ASSERT_TRUE(agent);
  FakeReply stall = FakeReply::rawStream({"data: " + delta({{"content", "thinking"}}) + "\n\n"});
  stall.stallAfterChunks = true;
  server.enqueue(stall);
  Context ctx = Context::withCancel(Context::background());
  Result<std::string> outcome = tovi::Error("not run");
  std::thread task([&] { outcome = agent->SendMessageStream(ctx, "slow", nullptr); });
  ASSERT_TRUE(server.waitForRequests(1));
  for (int i = 0; i < 1000 && !agent->Busy(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(agent->Busy());
  EXPECT_EQ(agent->ClearHistory().message(), kRequestRunning);
  EXPECT_EQ(agent->SetHistory({}).message(), kRequestRunning);
  auto second = agent->SendMessageStream(Context::background(), "again", nullptr);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), kRequestRunning);
  ctx.cancel();
  task.join();
  EXPECT_FALSE(outcome.ok());
  EXPECT_FALSE(agent->Busy());
  EXPECT_FALSE(agent->ClearHistory());
}

TEST_F(AgentTest, ConfirmationHandlerGuardsToolCalls) {
  auto agent = build();
  ASSERT_TRUE(agent);
  Channel<ConfirmationRequest> asked(4);
  auto handler = NewAsyncConfirmationHandler([&](const ConfirmationRequest& r) {
    (void)asked.trySend(r);
    return ConfirmationResponse{};
  });
  agent->SetConfirmationHandler(handler);
  EXPECT_EQ(agent->ConfirmationHandler(), handler);

  std::string file = write("secret.txt", "top secret");
  server.enqueue(toolCallReply("", "call-9", "read_file", {{"file_path", file}}));
  server.enqueue(textReply({"Not allowed."}));
  Result<std::string> outcome = tovi::Error("not run");
  std::thread task(
      [&] { outcome = agent->SendMessageStream(Context::background(), "read it", recorder()); });
  auto req = asked.recvFor(std::chrono::seconds(20));
  ASSERT_TRUE(req);
  EXPECT_EQ(req->ToolName, "read_file");
  EXPECT_EQ(req->StepNumber, 1);
  EXPECT_FALSE(handler->Respond(req->ID, {req->ID, false, {}}));
  task.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  EXPECT_THAT(events, ElementsAre("action/1/read_file", "error/1/!user_cancelled",
                                  "thought_chunk/1/Not allowed.", "complete/1/Not allowed."));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[1].body, HasSubstr("user_cancelled"));
  EXPECT_THAT(requests[1].body, ::testing::Not(HasSubstr("top secret")));
}

}  // namespace
}  // namespace tovi::agent
