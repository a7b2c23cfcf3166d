// The agent's side of the model, driven as the event loop would drive it: commands run on
// threads of their own and their messages come back to update() on the test's thread.
// Requests run through a scripted reasoning loop (no model, no server): its model calls
// take scripted replies and its tool calls go through the real approval gate, which the
// model's dialog answers. The agent itself keeps the conversation, and the session store
// lives in a temporary directory.
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/confirmation_handler.h"
#include "base/json.h"
#include "support/fake_chat_server.h"
#include "ui/fake_shell.h"
#include "ui/inbox.h"
#include "ui/model.h"

namespace tovi::ui {
namespace {

using json::Json;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// One scripted model call: text streamed in pieces, then the tool calls it asks for (none:
// the text is the answer), or a failure, or a stall until the request is cancelled.
struct FakeReply {
  std::vector<std::string> chunks;
  std::vector<tools::ToolCall> calls;
  std::string failure;
  bool stallAfterChunks = false;
};

FakeReply streamReply(std::vector<std::string> chunks) {
  FakeReply r;
  r.chunks = std::move(chunks);
  return r;
}

FakeReply toolCallReply(const std::string& text, const std::string& name, const Json& args) {
  FakeReply r = streamReply({text});
  r.calls.push_back(tools::ToolCall{"call-1", name, args});
  return r;
}

// One answer that asks for several commands at once.
FakeReply callsReply(const std::vector<std::string>& commands) {
  FakeReply r;
  for (size_t i = 0; i < commands.size(); ++i) {
    r.calls.push_back(tools::ToolCall{"call-" + std::to_string(i + 1), "execute_command",
                                      Json{{"command", commands[i]}}});
  }
  return r;
}

FakeReply textReply(const std::string& text) {
  return streamReply({text});
}

FakeReply failureReply(const std::string& text) {
  FakeReply r;
  r.failure = text;
  return r;
}

// The assistant as a script: each request runs a small reasoning loop that emits the
// events the real one does. Every model call is recorded as the conversation so far in
// the chat-completions form, so a test reads what the model would have been told: the
// directory in the system message, and each tool's result or refusal.
class ScriptedAgent {
 public:
  struct Request {
    std::string body;
  };

  void enqueue(FakeReply r) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(r));
  }
  void setFallback(FakeReply r) {
    std::lock_guard lock(mu_);
    fallback_ = std::move(r);
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  size_t requestCount() const {
    std::lock_guard lock(mu_);
    return requests_.size();
  }
  bool waitForRequests(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 20s, [&] { return requests_.size() >= n; });
  }

  AgentSession::Runner runner(std::shared_ptr<agent::AsyncConfirmationHandler> handler,
                              std::shared_ptr<agent::VavedAviAgent> agent) {
    return [this, handler, agent](const Context& ctx, const std::string& text,
                                  const std::string& workDir,
                                  const tools::events::Sink& sink) -> Result<std::string> {
      return run(ctx, text, workDir, sink, handler, *agent);
    };
  }

 private:
  Result<std::string> run(const Context& ctx, const std::string& text, const std::string& workDir,
                          const tools::events::Sink& sink,
                          const std::shared_ptr<agent::AsyncConfirmationHandler>& handler,
                          agent::VavedAviAgent& agent) {
    namespace ev = tools::events;
    auto registry = std::make_shared<tools::Registry>();
    registry->Register(tools::Tool{
        "execute_command",
        "Runs a command",
        tools::Params::object(),
        [workDir](const Context&, const tools::Params& p) -> Result<std::string> {
          std::string command = p.value("command", "");
          std::string out = command == "pwd" ? workDir + "\n" : "ran " + command + "\n";
          return Json{{"result", out}}.dump();
        },
        {}});
    agent::ConfirmableToolExecutor gate(registry, handler);
    Json messages = Json::array({Json{{"role", "system"},
                                      {"content", "- **Current Directory**: " + workDir + "\n"}},
                                 Json{{"role", "user"}, {"content", text}}});
    uint64_t answer = 0;
    for (int step = 0;; ++step) {
      FakeReply reply = next(messages);
      std::string said;
      for (const auto& piece : reply.chunks) {
        said += piece;
        if (Error err = sink(ev::TextDelta{{step, {}}, piece})) return err;
      }
      if (reply.stallAfterChunks) {
        ctx.wait();
        return ctx.err();
      }
      if (!reply.failure.empty()) {
        Error err(reply.failure);
        (void)sink(ev::Failure{{step, {}}, err});
        return wrap("agent error", err);
      }
      if (reply.calls.empty()) {
        if (Error err = sink(ev::Answer{{step, {}}, said})) return err;
        remember(agent, text, said);
        return said;
      }
      messages.push_back(Json{{"role", "assistant"}, {"content", said}});
      ++answer;
      int index = 0;
      for (const auto& call : reply.calls) {
        const int round = step + 1;
        if (Error err = sink(ev::ToolCallAnnounced{{round, {}}, call})) return err;
        if (Error err = sink(ev::ToolStarted{{round, {}}, call.Name})) return err;
        auto result = gate.ExecuteStream(
            ctx, call, round, sink,
            tools::CallPosition{answer, ++index, static_cast<int>(reply.calls.size())});
        if (ctx.done()) return ctx.err();
        std::string observation = result.Content;
        if (!result.Error.empty()) {
          observation = "Error executing action: " + result.Error;
          (void)sink(ev::ToolFinished{{round, {}}, call.Name, observation, Error(result.Error)});
        } else if (Error err = sink(ev::ToolFinished{{round, {}}, call.Name, observation, {}})) {
          return err;
        }
        messages.push_back(Json{{"role", "tool"}, {"tool_call_id", call.ID}, {"content", observation}});
      }
    }
  }

  // The agent keeps the conversation, as its own loop would, so that the session saves it.
  static void remember(agent::VavedAviAgent& agent, const std::string& question,
                       const std::string& answer) {
    auto part = [](const std::string& t) {
      llm::Part p;
      p.Text = t;
      return p;
    };
    auto history = agent.GetHistory(false);
    history.push_back(llm::Content{"user", {part(question)}});
    history.push_back(llm::Content{"model", {part(answer)}});
    (void)agent.SetHistory(history);
  }

  FakeReply next(const Json& messages) {
    std::lock_guard lock(mu_);
    requests_.push_back(Request{Json{{"messages", messages}}.dump()});
    cv_.notify_all();
    if (!queue_.empty()) {
      FakeReply r = std::move(queue_.front());
      queue_.pop_front();
      return r;
    }
    if (fallback_) return *fallback_;
    return failureReply("no scripted reply left");
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<FakeReply> queue_;
  std::optional<FakeReply> fallback_;
  std::vector<Request> requests_;
};

class AgentFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovi-flow-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    dir = pattern;
  }
  void TearDown() override {
    if (model) model->Cleanup();
    model.reset();
    for (auto& t : threads) t.join();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  void build(bool withAgent = true) {
    ModelDeps deps;
    deps.shell = std::make_unique<testing::FakeShell>(shell);
    deps.home = "/home/me";
    if (withAgent) {
      // The agent keeps the conversation; its model is never called.
      Json cfg = {{"active_provider", "openai"},
                  {"providers",
                   {{"openai",
                     {{"api_key", "sk-test"},
                      {"base_url", modelURL.empty() ? "http://127.0.0.1:1/v1" : modelURL},
                      {"model", "m-1"}}}}}};
      std::string path = dir + "/config.json";
      std::ofstream(path) << cfg.dump();
      auto a = agent::NewVavedAviAgent(path);
      ASSERT_TRUE(a.ok()) << a.error().message();
      deps.agent = std::shared_ptr<agent::VavedAviAgent>(std::move(*a));
      deps.poster = std::make_shared<MessagePoster>();
      deps.confirmationHandler = agent::NewAsyncConfirmationHandler();
      deps.agent->SetConfirmationHandler(deps.confirmationHandler);
      handler = deps.confirmationHandler;
      // With a model server the agent's own loop runs; otherwise the script.
      if (modelURL.empty()) deps.agentRunner = script.runner(handler, deps.agent);
    }
    deps.confirmationArming = arming;
    deps.now = [this] { return tui::Clock::now() + std::chrono::milliseconds(skewMs.load()); };
    auto sessions = session::Manager::NewManager(dir + "/sessions");
    ASSERT_TRUE(sessions.ok());
    deps.sessionManager = std::move(*sessions);
    model = Model::New(std::move(deps));
    model->attachSender([this](tui::Msg m) { inbox.push(std::move(m)); });
    model->update(tui::WindowSizeMsg{100, 30});
  }

  // Runs a command the way the program does: off the test's thread, its message (or the
  // messages of a batch, each command on a thread of its own, as a listener that waits
  // must not hold back a frame tick beside it) delivered back through the inbox; a timer
  // delivers its message once its time has passed.
  void run(tui::Cmd cmd) {
    if (!cmd) return;
    threads.emplace_back([this, cmd] { deliver(cmd); });
  }
  void deliver(const tui::Cmd& cmd) {
    tui::Msg m = cmd();
    if (auto* b = std::any_cast<tui::detail::BatchMsg>(&m)) {
      std::vector<std::thread> each;
      for (auto& c : b->cmds) {
        if (c) each.emplace_back([this, c] { deliver(c); });
      }
      for (auto& t : each) t.join();
      return;
    }
    if (auto* timer = std::any_cast<tui::detail::TimerMsg>(&m)) {
      std::this_thread::sleep_for(timer->delay);
      m = timer->fn(tui::Clock::now());
    }
    if (m.has_value()) inbox.push(std::move(m));
  }

  // Feeds messages to the model until pred holds (checked after every message).
  bool pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 20s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      auto m = inbox.pop(50ms);
      if (m && m->has_value()) run(model->update(*m));
    }
    return true;
  }

  void type(const std::string& text) {
    for (char c : text) {
      tui::KeyMsg k;
      k.type = c == ' ' ? tui::KeyType::Space : tui::KeyType::Runes;
      k.runes = std::u32string(1, static_cast<char32_t>(c));
      run(model->update(k));
    }
  }
  void key(tui::KeyType t) {
    tui::KeyMsg k;
    k.type = t;
    run(model->update(k));
  }
  void submit(const std::string& line) {
    type(line);
    key(tui::KeyType::Enter);
  }
  std::shared_ptr<Block> last() const { return model->blocks().back(); }
  std::shared_ptr<Block> lastAgentBlock() const {
    for (auto it = model->blocks().rbegin(); it != model->blocks().rend(); ++it) {
      if ((*it)->Type() == BlockType::Agent) return *it;
    }
    return nullptr;
  }

  ScriptedAgent script;
  // A model server's base URL: requests then run through the real agent (its prompt,
  // compaction) instead of the script.
  std::string modelURL;
  std::string dir;
  std::shared_ptr<agent::AsyncConfirmationHandler> handler;
  // Answers are taken at once unless a test asks for the dialog's arming time; the clock
  // the model sees can be moved forward.
  tui::Clock::duration arming{};
  std::atomic<int64_t> skewMs{0};
  std::shared_ptr<testing::FakeShellState> shell = std::make_shared<testing::FakeShellState>();
  Inbox inbox;
  std::vector<std::thread> threads;
  std::unique_ptr<Model> model;
};

TEST_F(AgentFlowTest, HashAloneSubmitsNothingAndNoAgentShowsTheNotice) {
  build(false);
  size_t before = model->blocks().size();
  submit("#   ");
  EXPECT_EQ(model->blocks().size(), before);
  EXPECT_EQ(model->Input().value(), "");

  submit("# hello");
  auto b = last();
  EXPECT_EQ(b->Type(), BlockType::Agent);
  EXPECT_EQ(b->Input(), "hello");
  EXPECT_EQ(b->Output(), "! Agent not initialized");
  EXPECT_EQ(b->Status(), "error");
  EXPECT_FALSE(model->agentProcessing());
}

TEST_F(AgentFlowTest, ToolRoundWithApprovalEndsCompletedAndSaved) {
  build();
  script.enqueue(toolCallReply("Let me look", "execute_command", {{"command", "ls /tmp"}}));
  script.enqueue(textReply("Nothing much"));
  submit("# what is in /tmp?");
  ASSERT_TRUE(model->agentProcessing());

  // A second request while this one runs is refused and the input cleared.
  submit("# another");
  EXPECT_THAT(last()->Output(), HasSubstr("There is an unfinished task."));
  EXPECT_EQ(model->Input().value(), "");

  ASSERT_TRUE(pumpUntil([&] { return model->confirmation().pending(); }));
  EXPECT_EQ(model->confirmation().renderCommandContent().find("ls /tmp") != std::string::npos,
            true);
  // Typing is held back while the dialog waits, and Ctrl+C is its "reject", not a cancel.
  type("x");
  EXPECT_EQ(model->Input().value(), "");
  type("y");
  EXPECT_FALSE(model->confirmation().pending());

  ASSERT_TRUE(pumpUntil([&] { return !model->agentProcessing(); }));
  auto b = lastAgentBlock();
  EXPECT_EQ(b->Status(), "completed");
  EXPECT_EQ(b->Output(), "Nothing much");
  ASSERT_TRUE(b->Process());
  EXPECT_TRUE(b->Process()->IsComplete());
  EXPECT_TRUE(b->Process()->Collapsed());
  bool sawAction = false;
  for (const auto& s : b->Process()->Steps()) {
    if (s.Type == ProcessStepType::Action) sawAction = s.Content == "execute_command";
  }
  EXPECT_TRUE(sawAction);
  // The second model call carried the command's result.
  ASSERT_EQ(script.requestCount(), 2u);
  EXPECT_THAT(script.requests()[1].body, Not(HasSubstr("user_cancelled")));

  auto current = model->Sessions()->CurrentSession();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->Title, "what is in /tmp?");
  EXPECT_FALSE(current->Messages.empty());
}

TEST_F(AgentFlowTest, TheAgentWorksInTheShellsDirectory) {
  std::string project = dir + "/project";
  std::filesystem::create_directories(project);
  shell->workDir = project;
  build();
  script.enqueue(toolCallReply("", "execute_command", {{"command", "pwd"}}));
  script.enqueue(textReply("You are in the project"));
  submit("# where am I?");
  ASSERT_TRUE(pumpUntil([&] { return model->confirmation().pending(); }));
  type("y");
  ASSERT_TRUE(pumpUntil([&] { return !model->agentProcessing(); }));
  ASSERT_TRUE(script.waitForRequests(2));
  EXPECT_THAT(script.requests()[0].body, HasSubstr("- **Current Directory**: " + project));
  EXPECT_THAT(script.requests()[1].body, HasSubstr(project + "\\\\n"));
}

TEST_F(AgentFlowTest, RejectingTellsTheModelAndCtrlCInTheDialogDoesNotCancel) {
  build();
  script.enqueue(toolCallReply("Let me look", "execute_command", {{"command", "rm -rf /tmp/x"}}));
  script.enqueue(textReply("Understood"));
  submit("# clean up");
  ASSERT_TRUE(pumpUntil([&] { return model->confirmation().pending(); }));
  key(tui::KeyType::CtrlC);
  EXPECT_FALSE(model->confirmation().pending());
  EXPECT_TRUE(model->agentProcessing()) << "Ctrl+C in the dialog rejects, it does not cancel";
  ASSERT_TRUE(pumpUntil([&] { return !model->agentProcessing(); }));
  ASSERT_TRUE(script.waitForRequests(2));
  EXPECT_THAT(script.requests()[1].body, HasSubstr("user_cancelled"));
  EXPECT_EQ(lastAgentBlock()->Status(), "completed");
}

TEST_F(AgentFlowTest, AgentErrorKeepsTheStepsAndTheRequestEnds) {
  build();
  script.setFallback(failureReply("bad request"));
  submit("# fail please");
  ASSERT_TRUE(pumpUntil([&] { return !model->agentProcessing(); }));
  auto b = lastAgentBlock();
  EXPECT_EQ(b->Status(), "error");
  EXPECT_THAT(b->Output(), HasSubstr("\u274c Error: "));
  // The guard is lifted: a new request is accepted.
  script.setFallback(textReply("fine"));
  submit("# again");
  ASSERT_TRUE(pumpUntil([&] { return !model->agentProcessing(); }));
  EXPECT_EQ(lastAgentBlock()->Output(), "fine");
}

TEST_F(AgentFlowTest, CtrlCCancelsARunningRequestWithoutWaitingForIt) {
  build();
  FakeReply stalled = streamReply({"thinking..."});
  stalled.stallAfterChunks = true;
  script.enqueue(stalled);
  submit("# slow one");
  ASSERT_TRUE(pumpUntil([&] {
    auto b = lastAgentBlock();
    return b && b->Process() && !b->Process()->Steps().empty();
  })) << "streamed thinking arrives as progress";
  key(tui::KeyType::CtrlC);
  auto b = lastAgentBlock();
  EXPECT_EQ(b->Output(), "\u26a0\ufe0f Task cancelled by user");
  EXPECT_EQ(b->Status(), "cancelled");
  EXPECT_FALSE(model->agentProcessing());
  // Anything the cancelled request still had queued is ignored.
  pumpUntil([] { return false; }, 300ms);
  EXPECT_EQ(b->Status(), "cancelled");

  // The next request waits for the cancelled one to wind down, then runs.
  script.setFallback(textReply("done"));
  submit("# next");
  ASSERT_TRUE(pumpUntil([&] { return !model->agentProcessing(); }));
  EXPECT_EQ(lastAgentBlock()->Output(), "done");
}

// Pieces that come faster than the screen's frames are drawn together; when the model
// then pauses, the last of them must already be on the screen, not wait for the next one.
TEST_F(AgentFlowTest, LastStreamedPieceIsShownWhileTheModelPauses) {
  build();
  FakeReply stalled = streamReply({"Checking ", "the disks ", "and then ", "zebra-tail"});
  stalled.stallAfterChunks = true;
  script.enqueue(stalled);
  submit("# check");
  EXPECT_TRUE(pumpUntil([&] { return model->view().find("zebra-tail") != std::string::npos; }))
      << model->view();
  EXPECT_TRUE(model->agentProcessing()) << "the stream is still stalled";
  key(tui::KeyType::CtrlC);
}

TEST_F(AgentFlowTest, SessionCommandsAreRefusedWhileARequestRuns) {
  build();
  FakeReply stalled = streamReply({"..."});
  stalled.stallAfterChunks = true;
  script.enqueue(stalled);
  submit("# slow");
  submit("/new");
  EXPECT_THAT(last()->Output(), HasSubstr("A request is running."));
  submit("/history");
  EXPECT_FALSE(model->historyList().visible());
  key(tui::KeyType::CtrlC);
}

TEST_F(AgentFlowTest, HistoryViewLoadsAndDeletesSessions) {
  build();
  script.enqueue(textReply("first answer"));
  submit("# first question");
  ASSERT_TRUE(pumpUntil([&] { return !model->agentProcessing(); }));
  std::string firstID = model->Sessions()->GetCurrentSessionID();
  submit("/new");
  EXPECT_EQ(last()->Output(), "\u2728 Started new session");
  EXPECT_NE(model->Sessions()->GetCurrentSessionID(), firstID);

  submit("/history");
  ASSERT_TRUE(model->historyList().visible());
  // Ctrl+C belongs to the view while it is open.
  key(tui::KeyType::CtrlC);
  EXPECT_TRUE(model->historyList().visible());
  const auto& list = model->historyList().sessions;
  auto it = std::find_if(list.begin(), list.end(), [&](auto& s) { return s.ID == firstID; });
  ASSERT_NE(it, list.end());
  for (auto i = list.begin(); i != it; ++i) key(tui::KeyType::Down);
  key(tui::KeyType::Enter);
  EXPECT_FALSE(model->historyList().visible());
  size_t n = model->blocks().size();
  EXPECT_EQ(model->blocks()[n - 2]->Output(), "\U0001f4c2 Loaded session: first question");
  EXPECT_EQ(last()->Input(), "first question");
  EXPECT_EQ(last()->Output(), "first answer");
  EXPECT_EQ(model->Sessions()->GetCurrentSessionID(), firstID);

  submit("/sessions");
  size_t count = model->historyList().sessions.size();
  type("d");
  EXPECT_TRUE(model->historyList().visible());
  EXPECT_EQ(model->historyList().sessions.size(), count - 1);
  type("q");
  EXPECT_FALSE(model->historyList().visible());
}

// A stored conversation is re-drawn as one block per question: answered ones with their
// answer, the ones whose request ended without an answer as cancelled, all at the time
// the conversation was stored.
TEST_F(AgentFlowTest, LoadedConversationBecomesQuestionAndAnswerBlocks) {
  build(false);
  auto part = [](std::string t) {
    llm::Part p;
    p.Text = std::move(t);
    return p;
  };
  auto user = [&](std::string t) { return llm::Content{"user", {part(std::move(t))}}; };
  auto modelText = [&](std::string t) { return llm::Content{"model", {part(std::move(t))}}; };
  llm::Part call;
  call.FunctionCall = llm::FunctionCall{};
  llm::Part result;
  result.FunctionResponse = llm::FunctionResponse{};
  std::vector<llm::Content> messages = {
      user("  disk usage?  "),
      llm::Content{"model", {part("let me check"), call}},
      llm::Content{"user", {result}},
      modelText("Disk is 40% full"),
      user("unanswered"),
      user("and memory?"),
      modelText("   "),
      llm::Content{"assistant", {part("Memory is fine"), part(" ")}},
      user("clean /tmp"),
      llm::Content{"model", {part("I will look first"), call}},
      llm::Content{"user", {result}},
  };
  session::Manager& store = *model->Sessions();
  store.SetMessages(messages);
  ASSERT_FALSE(store.SaveSession());
  std::string id = store.GetCurrentSessionID();
  size_t before = model->blocks().size();
  submit("/history");
  key(tui::KeyType::Enter);
  ASSERT_EQ(store.GetCurrentSessionID(), id);
  const auto& blocks = model->blocks();
  ASSERT_EQ(blocks.size(), before + 5);  // the "Loaded session" line and four blocks
  struct Want {
    const char* input;
    const char* output;
    const char* status;
  } want[] = {
      {"disk usage?", "Disk is 40% full", "completed"},
      {"unanswered", "\u26a0\ufe0f Task cancelled by user", "cancelled"},
      {"and memory?", "Memory is fine", "completed"},
      {"clean /tmp", "\u26a0\ufe0f Task cancelled by user", "cancelled"},
  };
  auto stored = store.ListSessions();
  auto it = std::find_if(stored.begin(), stored.end(), [&](auto& s) { return s.ID == id; });
  ASSERT_NE(it, stored.end());
  for (size_t i = 0; i < std::size(want); ++i) {
    const auto& b = blocks[before + 1 + i];
    EXPECT_EQ(b->Input(), want[i].input);
    EXPECT_EQ(b->Output(), want[i].output) << want[i].input;
    EXPECT_EQ(b->Status(), want[i].status) << want[i].input;
    EXPECT_FALSE(b->Process());
    EXPECT_EQ(b->Timestamp(), std::chrono::time_point_cast<SystemTime::duration>(it->UpdatedAt))
        << "the stored time, not the time of loading";
  }
}

TEST_F(AgentFlowTest, KeysPressedAsTheDialogAppearsNeitherAnswerNorType) {
  arming = std::chrono::milliseconds(400);
  build();
  script.enqueue(toolCallReply("Cleaning", "execute_command", {{"command", "rm -rf /tmp/x"}}));
  script.enqueue(textReply("Done"));
  submit("# clean");
  ASSERT_TRUE(pumpUntil([&] { return model->confirmation().pending(); }));
  type("yes");
  key(tui::KeyType::Enter);
  EXPECT_TRUE(model->confirmation().pending()) << "keys of a moment ago must not answer";
  EXPECT_EQ(model->Input().value(), "");
  EXPECT_THAT(model->view(), HasSubstr("keys pressed as the dialog appeared were ignored"));
  skewMs += 1000;
  type(" ");
  EXPECT_TRUE(model->confirmation().pending()) << "space never answers";
  type("n");
  EXPECT_FALSE(model->confirmation().pending());
  ASSERT_TRUE(pumpUntil([&] { return !model->agentProcessing(); }));
  EXPECT_THAT(script.requests()[1].body, HasSubstr("user_cancelled"));
}

TEST_F(AgentFlowTest, ManyCallsAreCountedAndNRefusesTheRest) {
  build();
  script.enqueue(callsReply({"rm -rf /tmp/a", "rm -rf /tmp/b", "rm -rf /tmp/c"}));
  script.enqueue(textReply("Nothing removed"));
  submit("# remove three");
  ASSERT_TRUE(pumpUntil([&] { return model->confirmation().pending(); }));
  EXPECT_THAT(model->view(), HasSubstr("Call 1 of 3"));
  type("N");
  EXPECT_FALSE(model->confirmation().pending());
  ASSERT_TRUE(pumpUntil([&] { return !model->agentProcessing(); }));
  ASSERT_TRUE(script.waitForRequests(2));
  Json body = Json::parse(script.requests()[1].body);
  int refused = 0;
  for (const auto& m : body["messages"]) {
    if (m.value("role", "") == "tool" &&
        m.value("content", "").find("user_cancelled") != std::string::npos) {
      ++refused;
    }
  }
  EXPECT_EQ(refused, 3);
  EXPECT_EQ(lastAgentBlock()->Output(), "Nothing removed");
}

TEST_F(AgentFlowTest, AnUnansweredDialogClosesAtTheTimeoutAndTheModelIsTold) {
  build();
  handler->setTimeout(std::chrono::milliseconds(300));
  script.enqueue(toolCallReply("Looking", "execute_command", {{"command", "ls"}}));
  script.enqueue(textReply("No answer came"));
  submit("# look");
  ASSERT_TRUE(pumpUntil([&] { return model->confirmation().pending(); }));
  ASSERT_TRUE(pumpUntil([&] { return !model->confirmation().pending(); }));
  EXPECT_THAT(model->view(), Not(HasSubstr("OK if I run")));
  ASSERT_TRUE(pumpUntil([&] { return !model->agentProcessing(); }));
  ASSERT_TRUE(script.waitForRequests(2));
  EXPECT_THAT(script.requests()[1].body, HasSubstr("confirmation timed out after 300ms"));
}

}  // namespace
}  // namespace tovi::ui

namespace tovi::ui {
namespace {

// What the real agent tells the model about the terminal, so these run it against a chat
// server.
class TerminalQuestionTest : public AgentFlowTest {
 protected:
  void SetUp() override {
    AgentFlowTest::SetUp();
    ASSERT_FALSE(server.start());
    modelURL = server.baseURL();
  }
  static tovi::testing::FakeReply textReply(const std::string& text) {
    auto delta = [](const Json& d, const Json& finish) {
      return Json{{"choices", Json::array({{{"index", 0}, {"delta", d}, {"finish_reason", finish}}})}}
          .dump();
    };
    return tovi::testing::FakeReply::sse(
        {delta({{"content", text}}, nullptr), delta(Json::object(), "stop"), "[DONE]"});
  }
  tovi::testing::FakeChatServer server;
  void output(const std::string& text) { run(model->update(terminal::PtyOutputMsg{text, false})); }
  void runCommand(const std::string& cmd, const std::string& out, int code) {
    submit(cmd);
    output(cmd + "\r\n\x1b]777;preexec;" + cmd + "\a");
    output(out + "\x1b]777;preexec;__zodar_uroda_precmd\a\x1b]777;precmd;" +
           std::to_string(code) + "\a$ ");
  }
};

TEST_F(TerminalQuestionTest, HashQuestionAfterAFailureCarriesTheCommandAndItsError) {
  build();
  output("\x1b]777;precmd;0\a$ ");
  output("\x1b]777;precmd;0\a$ ");
  runCommand("systemctl restart nginx",
             "Job for nginx.service failed because the control process exited\r\n", 1);
  server.enqueue(textReply("The configuration has a syntax error."));
  submit("# ?");
  ASSERT_TRUE(pumpUntil([&] { return !model->agentProcessing(); }));
  EXPECT_EQ(lastAgentBlock()->Input(), "why did the last command fail?");
  ASSERT_EQ(server.requestCount(), 1u);
  Json messages = server.requests()[0].json()["messages"];
  std::string system = messages[0]["content"].get<std::string>();
  EXPECT_THAT(system, HasSubstr("### Block 1: `systemctl restart nginx`\n- Status: exit 1"));
  EXPECT_THAT(system, HasSubstr("Job for nginx.service failed"));
  std::string question = messages.back()["content"].get<std::string>();
  EXPECT_THAT(question, HasSubstr("why did the last command fail?\n\n[Attached: terminal block 1]"));
  EXPECT_THAT(question, HasSubstr("Job for nginx.service failed"));

  // In selection mode '#' prepares a question about a block, an older one at each press.
  key(tui::KeyType::CtrlS);
  type("#");
  EXPECT_EQ(model->Input().value(), "# about block 1: ");

  // On demand, everything before the latest exchange is summarised.
  server.enqueue(textReply("second answer"));
  submit("# and now?");
  ASSERT_TRUE(pumpUntil([&] { return !model->agentProcessing(); }));
  server.enqueue(textReply("The user asked why nginx failed."));
  submit("/compact");
  ASSERT_TRUE(pumpUntil([&] { return !model->agentProcessing(); }));
  EXPECT_EQ(lastAgentBlock()->Input(), "/compact");
  EXPECT_THAT(lastAgentBlock()->Output(), HasSubstr("2 earlier turns summarized"));
  ASSERT_EQ(server.requestCount(), 3u);
  EXPECT_THAT(server.requests()[2].body, HasSubstr("You summarise a conversation"));
}

}  // namespace
}  // namespace tovi::ui
