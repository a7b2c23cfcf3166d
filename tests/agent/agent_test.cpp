/*
 * Tests building an agent from a config file and running requests against a local fake chat server
 * that replays scripted streamed replies. Each test enqueues replies in the order the agent will
 * ask for them and calls SendMessageStream. It then checks the events collected by recorder() and
 * the request bodies the server captured. The fixture gives each test a fresh temporary directory
 * for configs and files, and stops the server afterwards. The MCP tests start real server
 * processes and compare the set of child processes before and after Close, which shows that none
 * are left running.
 */
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/agent.h"
#include "agent/init_context.h"
#include "base/json.h"
#include "llm/factory.h"
#include "mcp/children.h"
#include "event_text.h"
#include "support/fake_chat_server.h"

namespace tovi::agent {
namespace {

using json::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tovi::testing::FakeChatServer;
using tovi::testing::FakeReply;

// Builds one streamed chunk in the chat completions shape: a single choice at index 0 carrying the
// given delta, with finish_reason null except on a closing chunk.
std::string delta(const Json& d, const Json& finish = nullptr) {
  return Json{{"choices", Json::array({{{"index", 0}, {"delta", d}, {"finish_reason", finish}}})}}
      .dump();
}

FakeReply toolCallReply(const std::string& text, const std::string& id, const std::string& name,
                        const Json& args) {
  Json call = {
      {"index", 0}, {"id", id}, {"function", {{"name", name}, {"arguments", args.dump()}}}};
  // A tool-call turn is four events. The first carries the text (possibly empty), and the second
  // one whole tool call whose arguments are a JSON-encoded string. The third is a closing chunk
  // with finish_reason tool_calls, and the last is the [DONE] marker.
  return FakeReply::sse({delta({{"content", text}}), delta({{"tool_calls", Json::array({call})}}),
                         delta(Json::object(), "tool_calls"), "[DONE]"});
}

// A final answer streamed piece by piece, so tests can check that each piece arrives as its own
// thought event, followed by a stop chunk and [DONE].
FakeReply textReply(const std::vector<std::string>& pieces) {
  std::vector<std::string> payloads;
  for (const auto& p : pieces) payloads.push_back(delta({{"content", p}}));
  payloads.push_back(delta(Json::object(), "stop"));
  payloads.push_back("[DONE]");
  return FakeReply::sse(payloads);
}

using testing::eventText;

class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // start reports failure as an error value that tests true, so asserting false means the server
    // is listening.
    ASSERT_FALSE(server.start());
    std::string pattern = (std::filesystem::temp_directory_path() / "tovi-agent-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and returns null on failure, so on success pattern
    // already holds the created directory's path.
    ASSERT_TRUE(mkdtemp(pattern.data()));
    dir = pattern;
  }
  void TearDown() override {
    server.stop();
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::filesystem::remove_all(dir, ec);
  }
  std::string write(const std::string& name, const std::string& content) {
    std::string path = dir + "/" + name;
    std::ofstream(path) << content;
    return path;
  }
  std::string configFile(int maxSteps = 0, int maxToolResultBytes = 0) {
    Json cfg = {
        {"active_provider", "openai"},
        {"max_react_steps", maxSteps},
        {"max_tool_result_bytes", maxToolResultBytes},
        {"providers",
         {{"openai", {{"api_key", "sk-test"}, {"base_url", server.baseURL()}, {"model", "m-1"}}}}}};
    return write("config.json", cfg.dump());
  }
  // Without sub-agents unless a sub-agent file is given.
  std::unique_ptr<VavedAviAgent> build(int maxSteps = 0, std::string subAgents = "",
                                       int maxToolResultBytes = 0) {
    // An empty list gives no sub-agents at all. A missing file would instead add the built-in
    // explorer, as the sub-agent test shows.
    if (subAgents.empty()) subAgents = write("subagents.json", "[]");
    auto a = NewVavedAviAgent(configFile(maxSteps, maxToolResultBytes),
                              AssemblyOptions{subAgents, {}});
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    // Callers check for nullptr with ASSERT_TRUE.
    EXPECT_TRUE(a.ok()) << a.error().message();
    return a.ok() ? std::move(*a) : nullptr;
  }
  // Each event is recorded as eventText renders it ("type/step/text"), and events that render
  // empty are skipped. Returning an empty Error reports no failure to the stream.
  VavedAviAgent::StreamCallback recorder() {
    return [this](const tools::events::Event& e) {
      if (auto text = eventText(e); !text.empty()) events.push_back(text);
      return tovi::Error();
    };
  }

  FakeChatServer server;
  std::string dir;
  std::vector<std::string> events;
};

// The content of the last tool message of a request, decoded.
Json lastToolResult(const Json& request) {
  const Json& messages = request["messages"];
  // The walk runs from the end, so the newest tool message wins. Its content is itself JSON text
  // and is parsed before returning; with no tool message the result is a null Json.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if ((*it)["role"] == "tool") return *json::parse((*it)["content"].get<std::string>());
  }
  return Json();
}

TEST_F(AgentTest, WorksInTheRequestsDirectoryAndBoundsWhatTheModelReceives) {
  // A 4096-byte limit on tool results, so the 2,000,000 bytes the third command prints must be
  // cut.
  auto agent = build(0, "", 4096);
  ASSERT_TRUE(agent);
  std::string shellDir = dir + "/project";
  std::filesystem::create_directories(shellDir);
  write("project/notes.txt", "relative paths work\n");
  // pwd must print shellDir: commands run in the directory passed to SendMessageStream, not the
  // test process's own.
  server.enqueue(toolCallReply("", "c1", "execute_command", {{"command", "pwd"}}));
  // A relative file_path resolves against that same directory.
  server.enqueue(toolCallReply("", "c2", "read_file", {{"file_path", "notes.txt"}}));
  server.enqueue(toolCallReply(
      "", "c3", "execute_command",
      {{"command", "echo FIRST; yes 'a line of output' | head -c 2000000; echo; echo LAST"}}));
  server.enqueue(textReply({"done"}));
  auto r = agent->SendMessageStream(Context::background(), "where am I?", recorder(), shellDir);
  ASSERT_TRUE(r.ok()) << r.error().message();

  auto requests = server.requests();
  // One request per reply: the first carries the system prompt, and each later one carries the
  // result of the tool the previous reply called.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_THAT(requests[0].json()["messages"][0]["content"].get<std::string>(),
              HasSubstr("- **Current Directory**: " + shellDir + "\n"));
  EXPECT_EQ(lastToolResult(requests[1].json())["result"], shellDir + "\n");
  EXPECT_EQ(lastToolResult(requests[2].json())["result"], "relative paths work\n");
  std::string big = lastToolResult(requests[3].json())["result"];
  // The result is cut from the middle: it stays within the limit, names the omission, and keeps
  // its tail intact, so the last five bytes are "LAST" and its newline.
  EXPECT_LE(big.size(), 4096u);
  EXPECT_THAT(big, HasSubstr("bytes omitted from the middle of this tool result"));
  EXPECT_EQ(big.substr(big.size() - 5), "LAST\n");

  // The next request follows the shell elsewhere.
  server.enqueue(toolCallReply("", "c4", "execute_command", {{"command", "pwd"}}));
  server.enqueue(textReply({"done"}));
  // The same agent is given another directory, and both the system prompt and the command follow
  // it, so nothing sticks from the earlier request.
  ASSERT_TRUE(agent->SendMessageStream(Context::background(), "and now?", recorder(), dir).ok());
  requests = server.requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_THAT(requests[4].json()["messages"][0]["content"].get<std::string>(),
              HasSubstr("- **Current Directory**: " + dir + "\n"));
  EXPECT_EQ(lastToolResult(requests[5].json())["result"], dir + "\n");
}

TEST_F(AgentTest, AnswersThroughOneToolRoundWithStreamedEventsInOrder) {
  auto agent = build();
  ASSERT_TRUE(agent);
  std::string file = write("motd.txt", "the disk is fine\n");
  // Text sent before a tool call in the same reply becomes a thought at step 0, before the action
  // at step 1.
  server.enqueue(toolCallReply("Let me look", "call-1", "read_file", {{"file_path", file}}));
  server.enqueue(textReply({"The file says ", "the disk is fine"}));

  auto r = agent->SendMessageStream(Context::background(), "what does motd say?", recorder());
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "The file says the disk is fine");
  // The observation is the file content unchanged. Each answer piece is its own thought event at
  // step 1, and complete carries the joined answer that SendMessageStream also returns.
  EXPECT_THAT(
      events,
      ElementsAre("thought_chunk/0/Let me look", "action/1/read_file",
                  "observation/1/the disk is fine\n", "thought_chunk/1/The file says ",
                  "thought_chunk/1/the disk is fine", "complete/1/The file says the disk is fine"));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  Json first = requests[0].json();
  // Without sub-agents or MCP servers, exactly these eight tools are offered.
  EXPECT_EQ(first["tools"].size(), 8u);  // the seven file and command tools, the terminal reader
  std::string system = first["messages"][0]["content"];
  EXPECT_THAT(system, HasSubstr("- **read_file**: "));
  EXPECT_THAT(system, HasSubstr("## ReAct Framework"));
  EXPECT_THAT(requests[1].body, HasSubstr("the disk is fine"));
  EXPECT_THAT(requests[1].body, HasSubstr("call-1"));

  // ClearHistory also empties the executor's steps, and SetHistory restores exactly what
  // GetHistory returned.
  auto history = agent->GetHistory(false);
  EXPECT_EQ(history.size(), 4u);
  ASSERT_FALSE(agent->ClearHistory());
  EXPECT_TRUE(agent->GetHistory(false).empty());
  EXPECT_TRUE(agent->Executor().GetSteps().empty());
  ASSERT_FALSE(agent->SetHistory(history));
  EXPECT_EQ(agent->GetHistory(false), history);
}

TEST_F(AgentTest, AccessorsForTheWelcomeScreen) {
  // A negative max_react_steps: the executor below reports 10 steps.
  auto agent = build(-3);
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->providerName(), "openai");
  EXPECT_EQ(agent->modelName(), "m-1");
  ASSERT_EQ(agent->toolNames().size(), 8u);
  EXPECT_EQ(agent->toolNames().back(), "read_terminal_output");
  EXPECT_TRUE(agent->mcpServerNames().empty());
  EXPECT_TRUE(agent->subAgentNames().empty());
  EXPECT_TRUE(agent->initWarnings().empty());
  // MaxSteps belongs to the ReAct executor, so the generic executor is cast first; a failed cast
  // fails the test instead of crashing it.
  auto* loop = dynamic_cast<executor::ReActExecutor*>(&agent->Executor());
  ASSERT_TRUE(loop);
  EXPECT_EQ(loop->MaxSteps(), 10);
  EXPECT_FALSE(agent->Close());
}

TEST_F(AgentTest, AssemblyFailures) {
  // A config with no providers fails when the LLM client is created. The error is still a
  // ConfigError, which the welcome screen's error view shows with its details.
  auto noProvider = NewVavedAviAgent(write("empty.json", R"({"providers":{}})"));
  ASSERT_FALSE(noProvider.ok());
  EXPECT_EQ(noProvider.error().message().rfind("failed to create LLM client: ", 0), 0u)
      << noProvider.error().message();
  EXPECT_NE(as<config::ConfigError>(noProvider.error()), nullptr);

  // Unparseable JSON fails earlier, while the config is being loaded, with its own message prefix.
  auto broken = NewVavedAviAgent(write("broken.json", "{not json"));
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message().rfind("failed to load config: ", 0), 0u)
      << broken.error().message();
}

TEST_F(AgentTest, HistoryOperationsAreRefusedWhileARequestRuns) {
  auto agent = build();
  ASSERT_TRUE(agent);
  // One chunk is sent, then the server stops sending without closing, which keeps the request open
  // until it is cancelled.
  FakeReply stall = FakeReply::rawStream({"data: " + delta({{"content", "thinking"}}) + "\n\n"});
  stall.stallAfterChunks = true;
  server.enqueue(stall);
  Context ctx = Context::withCancel(Context::background());
  Result<std::string> outcome = tovi::Error("not run");
  std::thread task([&] { outcome = agent->SendMessageStream(ctx, "slow", nullptr); });
  ASSERT_TRUE(server.waitForRequests(1));
  // Polls for up to 1000 × 5 ms: the server seeing the request is not taken as proof that busy()
  // is already true.
  for (int i = 0; i < 1000 && !agent->busy(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(agent->busy());
  // While a request runs, history changes and a second request are refused at once with
  // kRequestRunning rather than waiting.
  EXPECT_EQ(agent->ClearHistory().message(), kRequestRunning);
  EXPECT_EQ(agent->SetHistory({}).message(), kRequestRunning);
  auto second = agent->SendMessageStream(Context::background(), "again", nullptr);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), kRequestRunning);
  // Cancelling the context ends the stalled stream. The request then fails, busy clears, and
  // history can be changed again.
  ctx.cancel();
  task.join();
  EXPECT_FALSE(outcome.ok());
  EXPECT_FALSE(agent->busy());
  EXPECT_FALSE(agent->ClearHistory());
}

TEST_F(AgentTest, ConfirmationHandlerGuardsToolCalls) {
  auto agent = build();
  ASSERT_TRUE(agent);
  // The approvals the request's stream announces.
  struct ConfirmationRequest {
    std::string ID;
    std::string ToolName;
    int StepNumber = 0;
  };
  // Holds up to 4 requests; trySend never blocks the agent's stream callback.
  Channel<ConfirmationRequest> asked(4);
  auto handler = NewAsyncConfirmationHandler();
  agent->SetConfirmationHandler(handler);
  EXPECT_EQ(agent->confirmationHandler(), handler);

  std::string file = write("secret.txt", "top secret");
  server.enqueue(toolCallReply("", "call-9", "read_file", {{"file_path", file}}));
  server.enqueue(textReply({"Not allowed."}));
  Result<std::string> outcome = tovi::Error("not run");
  auto record = recorder();
  auto stream = [&](const tools::events::Event& e) {
    if (const auto* a = std::get_if<tools::events::ApprovalNeeded>(&e)) {
      (void)asked.trySend(ConfirmationRequest{a->RequestID, a->Call.Name, a->Step});
    }
    return record(e);
  };
  std::thread task(
      [&] { outcome = agent->SendMessageStream(Context::background(), "read it", stream); });
  auto req = asked.recvFor(std::chrono::seconds(20));
  ASSERT_TRUE(req);
  EXPECT_EQ(req->ToolName, "read_file");
  EXPECT_EQ(req->StepNumber, 1);
  // Denying the call means the tool never runs. An error event with user_cancelled is streamed,
  // and the model's next request carries that error instead of the file's content.
  EXPECT_FALSE(handler->Respond(req->ID, {req->ID, false, {}}));
  task.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  // No step-0 thought appears, because the reply's text was empty and so produced no event.
  EXPECT_THAT(events, ElementsAre("action/1/read_file", "error/1/!user_cancelled",
                                  "thought_chunk/1/Not allowed.", "complete/1/Not allowed."));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[1].body, HasSubstr("user_cancelled"));
  EXPECT_THAT(requests[1].body, ::testing::Not(HasSubstr("top secret")));
}

// ---- sub-agents and MCP servers ----

const std::string kEverything = std::string(TOVI_SOURCE_DIR) +
                                "/tests/peers/node_modules/@modelcontextprotocol/"
                                "server-everything/dist/index.js";

// The main loop calls the explorer sub-agent, which runs its own request loop against the same
// fake server.
TEST_F(AgentTest, MainLoopCallsTheDefaultSubAgentWhichRunsItsOwnLoop) {
  // A missing sub-agent file gives the built-in explorer and no warning.
  auto agent = build(0, dir + "/absent.json");
  ASSERT_TRUE(agent);
  EXPECT_TRUE(agent->initWarnings().empty());
  EXPECT_THAT(agent->subAgentNames(), ElementsAre("code_explorer_agent"));
  // Only these two of the explorer's tools exist in the main registry.
  EXPECT_THAT(agent->subAgentToolNames(), ElementsAre("read_file", "read_many_files"));

  std::string file = write("notes.txt", "port 8080\n");
  // Four replies in the order they are asked for: the main loop calls the explorer, the explorer
  // calls read_file, the explorer answers, and the main loop answers.
  server.enqueue(
      toolCallReply("Ask the explorer", "c1", "code_explorer_agent", {{"query", "which port?"}}));
  server.enqueue(toolCallReply("Reading", "c2", "read_file", {{"file_path", file}}));
  server.enqueue(textReply({"It is 8080"}));
  server.enqueue(textReply({"The port is 8080"}));

  std::vector<tools::events::Event> raw;
  auto r = agent->SendMessageStream(Context::background(), "port?", [&](const tools::events::Event& e) {
    raw.push_back(e);
    if (auto text = eventText(e); !text.empty()) events.push_back(text);
    return tovi::Error();
  });
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "The port is 8080");
  // The sub-agent's events come through the main loop's observation stream.
  EXPECT_THAT(events, ::testing::Contains("action/1/read_file"));
  EXPECT_THAT(events, ::testing::Contains("observation/1/port 8080\n"));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  Json sub = requests[1].json();
  // requests[1] is the explorer's first request, which offers only its two tools.
  ASSERT_EQ(sub["tools"].size(), 2u);
  // The call's arguments reach the sub-agent as a parameter list in its messages. The dump escapes
  // the newline, hence the doubled backslash.
  EXPECT_THAT(sub["messages"].dump(), HasSubstr("Task parameters:\\n- query: which port?"));
  EXPECT_THAT(requests[3].body, HasSubstr("It is 8080"));  // the answer became the observation

  // Without "query" the call fails validation; the error is the observation.
  server.enqueue(toolCallReply("", "c3", "code_explorer_agent", {{"q", "x"}}));
  server.enqueue(textReply({"gave up"}));
  events.clear();
  ASSERT_TRUE(agent->SendMessageStream(Context::background(), "again", recorder()).ok());
  // Request 4 is the main loop's call, and request 5 carries that call's validation error back to
  // the model.
  EXPECT_THAT(server.requests()[5].body,
              HasSubstr("validation failed: required field missing: query"));
  // Calling a sub-agent needs no approval.
  auto handler = NewAsyncConfirmationHandler();
  agent->SetConfirmationHandler(handler);
  EXPECT_TRUE(handler->policy().SubAgentTools.count("code_explorer_agent"));
}

TEST_F(AgentTest, SubAgentCarriesItsMetadataAndRefusesASecondConcurrentRun) {
  // A registry of its own holding every built-in tool, separate from the agent's.
  auto registry = std::shared_ptr<tools::Registry>(tools::NewRegistry());
  tools::RegisterAllTools(*registry);
  auto agent = build();
  ASSERT_TRUE(agent);
  server.enqueue(textReply({"done"}));
  // Execute without a callback does not stream.
  server.enqueue(FakeReply::json(
      Json{{"choices", Json::array({{{"index", 0},
                                     {"message", {{"role", "assistant"}, {"content", "second"}}},
                                     {"finish_reason", "stop"}}})}}
          .dump()));

  auto llm = llm::NewClientFromAgentConfig(&agent->Config(), "");
  ASSERT_TRUE(llm.ok());
  // With the empty and zero arguments given here, the definition gets 5 steps and the 7 built-in
  // tools.
  auto def = std::make_shared<const subagent::Definition>(
      configToSubAgentDefinition(*registry, "probe", "Probe", "d", "You probe.", {}, {}, 0, ""));
  EXPECT_EQ(def->MaxSteps, 5);
  EXPECT_EQ(def->Tools.size(), 7u);
  auto sa = subagent::NewWithRegistry(
      def,
      llm::NewToolExecutor(*llm, std::make_shared<OwningRegistryAdapter>(registry), "",
                           llm::ToolExecutorConfig{}),
      registry);
  ASSERT_TRUE(sa.ok());
  std::vector<std::string> seen;
  Result<std::string> nested = std::string();
  auto r = (*sa)->ExecuteStream(
      Context::background(), {{"query", "q"}}, [&](const tools::events::Event& e) {
        auto text = eventText(e);
        // Each event is recorded as its type and the agent named in its origin, for example
        // complete@"probe".
        seen.push_back(text.substr(0, text.find('/')) + "@\"" + tools::events::origin(e).Agent + "\"");
        // On the first event only, the same sub-agent is run again from inside the outer run,
        // which must be refused.
        if (seen.size() == 1) {
          nested = (*sa)->Execute(Context::background(), {{"query", "x"}});
        }
        return tovi::Error();
      });
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "done");
  ASSERT_FALSE(nested.ok());
  EXPECT_EQ(nested.error().message(), "sub-agent is already running: probe");
  EXPECT_TRUE(tovi::is(nested.error(), subagent::errAlreadyRunning()));
  EXPECT_THAT(seen, ::testing::Contains("complete@\"probe\""));
  // The flag is cleared after the run.
  auto again = (*sa)->Execute(Context::background(), {{"query", "y"}});
  EXPECT_TRUE(again.ok()) << again.error().message();

  subagent::Manager m;
  // Registration returns no error the first time; registering the same sub-agent again fails with
  // errAlreadyRegistered.
  ASSERT_FALSE(m.Register(*sa));
  EXPECT_TRUE(tovi::is(m.Register(*sa), subagent::errAlreadyRegistered()));
}

const std::string kFakeServer = std::string(TOVI_SOURCE_DIR) + "/tests/mcp/fake_stdio_server.py";

// The MCP events an agent reports, from the servers' threads.
class EventLog {
 public:
  // Called from the servers' threads. The lock guards events_, and the notify wakes waitFor once
  // enough events have arrived.
  MCPEventCallback callback() {
    return [this](const MCPServerEvent& e) {
      std::lock_guard lock(mu_);
      events_.push_back(e);
      cv_.notify_all();
    };
  }
  // Waits until n events arrived; the events then.
  std::vector<MCPServerEvent> waitFor(size_t n) {
    std::unique_lock lock(mu_);
    // Gives up after 60 seconds and returns whatever has arrived, so callers assert on the size.
    cv_.wait_for(lock, std::chrono::seconds(60), [&] { return events_.size() >= n; });
    return events_;
  }
  std::optional<MCPServerEvent> find(const std::string& server) {
    std::lock_guard lock(mu_);
    // Returns the first event from that server, or nullopt if none has arrived.
    for (const auto& e : events_) {
      if (e.Server == server) return e;
    }
    return std::nullopt;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<MCPServerEvent> events_;
};

TEST_F(AgentTest, AssemblesRealAndBrokenMCPServersAndStopsThemOnClose) {
  ASSERT_TRUE(std::filesystem::exists(kEverything)) << "run scripts/setup.sh";
  // The child processes before assembly, compared after Close to show that every started server is
  // stopped.
  auto before = mcp::testing::children();
  Json cfg = {
      {"active_provider", "openai"},
      {"providers",
       {{"openai", {{"api_key", "sk-test"}, {"base_url", server.baseURL()}, {"model", "m-1"}}}}},
      {"mcpServers",
       {{"everything", {{"command", "node"}, {"args", Json::array({kEverything})}}},
        {"broken", {{"command", dir + "/no-such-server"}}}}}};
  std::string configPath = write("mcp.json", cfg.dump());
  // Malformed: the warning and then the built-in sub-agent.
  std::string subPath = write("bad-subagents.json", "{not json");
  EventLog log, late;  // outlive the agent, which may report until it is closed
  // AssemblyOptions takes the sub-agent file and the servers' start timeout.
  auto built = NewVavedAviAgent(configPath, AssemblyOptions{subPath, std::chrono::seconds(9)});
  ASSERT_TRUE(built.ok()) << built.error().message();
  auto& agent = *built;
  agent->setMcpEventListener(log.callback());

  const auto& w = agent->initWarnings();
  // The malformed sub-agent file is the only init warning; the broken MCP server reports later, as
  // an event.
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].Component, "SubAgent");
  EXPECT_EQ(w[0].Name, "config");
  EXPECT_EQ(w[0].Message, "failed to load config (check " + subPath + ")");
  EXPECT_THAT(agent->mcpServerNames(), ElementsAre("broken", "everything"));

  // Each server reports on its own, in whatever order they finish.
  ASSERT_EQ(log.waitFor(2).size(), 2u);
  // Both servers have reported, so none is counted as still starting.
  EXPECT_EQ(agent->mcpServersStarting(), 0u);
  auto broken = log.find("broken");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->kind, MCPServerEvent::Kind::Failed);
  // The failure message ends by pointing at the config file that named the server.
  EXPECT_THAT(broken->Message, ::testing::EndsWith("(check " + configPath + ")"));
  auto everything = log.find("everything");
  ASSERT_TRUE(everything);
  EXPECT_EQ(everything->kind, MCPServerEvent::Kind::Ready);
  EXPECT_GT(everything->Tools, 0u);

  // The tools join between requests, never in the middle of one.
  EXPECT_THAT(agent->toolNames(), ::testing::Not(::testing::Contains("mcp__everything__echo")));
  // Returns no error and moves the ready server's tools into the main registry; mcpToolNames then
  // lists them as well.
  ASSERT_FALSE(agent->adoptReadyMcpServers());
  EXPECT_THAT(agent->toolNames(), ::testing::Contains("mcp__everything__echo"));
  auto names = agent->mcpToolNames(Context::background());
  ASSERT_TRUE(names.ok());
  EXPECT_THAT(*names, ::testing::Contains("mcp__everything__echo"));
  EXPECT_THAT(agent->subAgentNames(), ElementsAre("code_explorer_agent"));
  EXPECT_NE(mcp::testing::children(), before);

  // A late listener hears everything so far.
  agent->setMcpEventListener(late.callback());
  EXPECT_EQ(late.waitFor(2).size(), 2u);

  ASSERT_FALSE(agent->Close());
  // childrenSettleTo waits for the child processes to match before, so servers that are still
  // exiting do not fail the check.
  EXPECT_EQ(mcp::testing::childrenSettleTo(before), before);
}

// A server that never lists its tools holds nothing: the agent is built, another
// server's tools reach the next request, and closing stops the one still starting.
TEST_F(AgentTest, AServerThatNeverListsItsToolsHoldsNothing) {
  auto before = mcp::testing::children();
  Json cfg = {
      {"active_provider", "openai"},
      {"providers",
       {{"openai", {{"api_key", "sk-test"}, {"base_url", server.baseURL()}, {"model", "m-1"}}}}},
      {"mcpServers",
       {{"mute", {{"command", "python3"}, {"args", Json::array({kFakeServer, "nolistanswer"})}}},
        {"quick", {{"command", "python3"}, {"args", Json::array({kFakeServer})}}}}}};
  EventLog log;
  // An hour to start: had the assembly waited for the mute server, the test would time out.
  auto built = NewVavedAviAgent(write("mute.json", cfg.dump()),
                                AssemblyOptions{write("subagents.json", "[]"), std::chrono::hours(1)});
  ASSERT_TRUE(built.ok()) << built.error().message();
  auto& agent = *built;
  agent->setMcpEventListener(log.callback());
  // Only quick reports; mute never finishes listing its tools and stays counted as starting.
  auto events = log.waitFor(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Server, "quick");
  EXPECT_EQ(events[0].kind, MCPServerEvent::Kind::Ready);
  EXPECT_EQ(agent->mcpServersStarting(), 1u);

  // The request goes ahead without waiting for mute, and is offered quick's tools next to the
  // built-in ones.
  server.enqueue(textReply({"done"}));
  auto answer = agent->SendMessageStream(Context::background(), "hi", recorder());
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  Json body = requests[0].json();
  std::set<std::string> offered;
  for (const auto& t : body["tools"]) {
    offered.insert(t["function"]["name"].get<std::string>());
  }
  EXPECT_TRUE(offered.count("mcp__quick__echo"));
  EXPECT_TRUE(offered.count("execute_command"));
  // The system prompt names the new tools too.
  std::string system = body["messages"][0]["content"].get<std::string>();
  EXPECT_THAT(system, HasSubstr("mcp__quick__echo"));

  // Closing stops mute even though it never became ready.
  ASSERT_FALSE(agent->Close());
  EXPECT_EQ(mcp::testing::childrenSettleTo(before), before);
}

TEST_F(AgentTest, SubAgentServersAreStoppedWithTheAgentAndOnAFailedAssembly) {
  ASSERT_TRUE(std::filesystem::exists(kEverything)) << "run scripts/setup.sh";
  auto before = mcp::testing::children();
  // One sub-agent with its own MCP server, plus a built-in tool list that names an unknown tool,
  // "nope".
  Json subs = Json::array(
      {{{"name", "echoer"},
        {"display_name", "Echoer"},
        {"description", "echoes"},
        {"system_prompt", "Echo."},
        {"builtin_tools", Json::array({"read_file", "nope"})},
        {"mcpServers",
         {{"everything", {{"command", "node"}, {"args", Json::array({kEverything})}}}}}}});
  std::string subPath = write("subs.json", subs.dump());
  EventLog log;
  auto built = NewVavedAviAgent(configFile(), AssemblyOptions{subPath, std::chrono::seconds(9)});
  ASSERT_TRUE(built.ok()) << built.error().message();
  // The unknown tool is dropped without an init warning.
  EXPECT_TRUE((*built)->initWarnings().empty());
  (*built)->setMcpEventListener(log.callback());
  auto events = log.waitFor(1);
  ASSERT_EQ(events.size(), 1u);
  // The event's Owner names the sub-agent whose server became ready.
  EXPECT_EQ(events[0].Owner, "echoer");
  EXPECT_EQ(events[0].kind, MCPServerEvent::Kind::Ready);
  // After adoption the sub-agent's registry holds its server's tools next to read_file.
  ASSERT_FALSE((*built)->adoptReadyMcpServers());
  auto tools = (*built)->subAgentToolNames();
  EXPECT_THAT(tools, ::testing::Contains("read_file"));
  EXPECT_THAT(tools, ::testing::Contains("mcp__everything__echo"));
  EXPECT_THAT(tools, ::testing::Not(::testing::Contains("nope")));
  // Only the sub-agent's registry has them.
  EXPECT_THAT((*built)->toolNames(), ::testing::Not(::testing::Contains("mcp__everything__echo")));
  EXPECT_NE(mcp::testing::children(), before);
  ASSERT_FALSE((*built)->Close());
  EXPECT_EQ(mcp::testing::childrenSettleTo(before), before);

  // A provider that cannot be set up: no agent, and the servers started for it are gone.
  Json bad = {{"active_provider", "nosuch"},
              {"mcpServers",
               {{"everything", {{"command", "node"}, {"args", Json::array({kEverything})}}}}}};
  auto failed = NewVavedAviAgent(write("bad.json", bad.dump()),
                                 AssemblyOptions{subPath, std::chrono::seconds(9)});
  // Assembly fails at the provider, after the MCP server was already started; the child check
  // shows that it is stopped.
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(mcp::testing::childrenSettleTo(before), before);
}

TEST_F(AgentTest, SubAgentsNamedLikeAToolOrEachOtherAreRefused) {
  // Calling a sub-agent needs no approval: one named like a tool would run that tool's
  // calls unasked.
  Json list = Json::array();
  // Three entries: one named like a tool, then two with the same name, of which only the first is
  // kept.
  for (const char* name : {"execute_command", "helper", "helper"}) {
    list.push_back({{"name", name}, {"description", "d"}, {"system_prompt", "p"}});
  }
  std::string subPath = write("named-subagents.json", list.dump());
  auto agent = build(0, subPath);
  ASSERT_TRUE(agent);
  const auto& w = agent->initWarnings();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].Name, "execute_command");
  EXPECT_EQ(w[0].Message, "refused: a tool has the same name (check " + subPath + ")");
  EXPECT_EQ(w[1].Name, "helper");
  EXPECT_EQ(w[1].Message, "refused: another sub-agent has the same name (check " + subPath + ")");
  EXPECT_THAT(agent->subAgentNames(), ElementsAre("helper"));

  // execute_command still asks first.
  auto handler = NewAsyncConfirmationHandler();
  agent->SetConfirmationHandler(handler);
  // A refused sub-agent adds no exemption, so execute_command still needs approval.
  EXPECT_FALSE(handler->policy().SubAgentTools.count("execute_command"));
}

}  // namespace
}  // namespace tovi::agent
