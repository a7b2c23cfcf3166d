// The agent and the conversation's size: what the model is told about the terminal, the
// tool that reads more of it, and compaction against a scripted chat server.
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/agent.h"
#include "base/json.h"
#include "event_text.h"
#include "support/fake_chat_server.h"
#include "tools/risk.h"

namespace tovi::agent {
namespace {

using json::Json;
using ::testing::HasSubstr;
using ::testing::Not;
using tovi::testing::FakeChatServer;
using tovi::testing::FakeReply;
using tovi::testing::RecordedRequest;

// Wraps one streamed chunk in the chat-completions shape: a single choice at index 0 carrying the
// delta, with a finish_reason that is null unless one is given.
std::string delta(const Json& d, const Json& finish = nullptr) {
  return Json{{"choices", Json::array({{{"index", 0}, {"delta", d}, {"finish_reason", finish}}})}}
      .dump();
}

// The reply is three SSE events: the text, an empty delta that finishes with "stop", and the
// "[DONE]" terminator. The agent therefore sees one complete answer per queued reply.
FakeReply textReply(const std::string& text) {
  return FakeReply::sse({delta({{"content", text}}), delta(Json::object(), "stop"), "[DONE]"});
}

// The arguments travel as a dumped JSON string, as the chat format carries them. The finish reason
// "tool_calls" makes the agent run the call and send its result in the next request.
FakeReply toolCallReply(const std::string& id, const std::string& name, const Json& args) {
  Json call = {
      {"index", 0}, {"id", id}, {"function", {{"name", name}, {"arguments", args.dump()}}}};
  return FakeReply::sse(
      {delta({{"tool_calls", Json::array({call})}}), delta(Json::object(), "tool_calls"), "[DONE]"});
}

// Returns "" when the body is not an object, has no messages, or does not start with a system
// message. Otherwise it returns the first message's content.
std::string systemText(const RecordedRequest& r) {
  Json body = r.json();
  if (!body.is_object() || body["messages"].empty()) return "";
  const Json& first = body["messages"][0];
  return first["role"] == "system" ? first["content"].get<std::string>() : "";
}

// Compaction requests are told apart from ordinary turns only by the summariser's system prompt,
// so a responder can answer the two kinds differently.
bool isSummaryRequest(const RecordedRequest& r) {
  return systemText(r).find("You summarise a conversation") != std::string::npos;
}

// Every call the assistant made has its result in the same request, and every result
// follows its call.
void expectNoOrphans(const RecordedRequest& r) {
  // Holds the ids of calls not yet answered. A result whose id is missing makes erase return 0,
  // which catches a result that comes before its call as well as a second result for the same
  // call.
  std::set<std::string> open;
  Json body = r.json();
  for (const Json& m : body["messages"]) {
    if (m.contains("tool_calls")) {
      for (const Json& c : m["tool_calls"]) open.insert(c["id"].get<std::string>());
    }
    if (m["role"] == "tool") {
      EXPECT_EQ(open.erase(m["tool_call_id"].get<std::string>()), 1u) << "result without call";
    }
  }
  EXPECT_TRUE(open.empty()) << "call without result";
}

// Makes a finished block stamped with the current time. The default directory is the one the first
// test expects on the Directory line.
std::shared_ptr<const tools::TerminalBlock> shellBlock(std::string command, int exitCode,
                                                       std::string output,
                                                       std::string dir = "/srv/app") {
  auto b = std::make_shared<tools::TerminalBlock>();
  b->Command = std::move(command);
  b->Directory = std::move(dir);
  b->Time = std::chrono::system_clock::now();
  b->Finished = true;
  b->ExitCode = exitCode;
  b->Output = std::move(output);
  return b;
}

class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // start reports trouble with a value that tests true, so a false value means the fake server
    // is listening.
    ASSERT_FALSE(server.start());
    // mkdtemp fills in the XXXXXX of the buffer in place, so afterwards pattern holds the new
    // directory's name and each test gets its own config files.
    std::string pattern = (std::filesystem::temp_directory_path() / "tovi-ctx-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    dir = pattern;
  }
  void TearDown() override {
    server.stop();
    std::error_code ec;
    // Uses the error_code overload so that a failed cleanup does not throw out of TearDown.
    std::filesystem::remove_all(dir, ec);
  }
  // Writes a config whose only provider points at the fake server, then builds the agent from it.
  // update replaces whole top-level keys, so passing "providers" in extra would drop this
  // provider. A window of 0 leaves context_window out of the config.
  std::unique_ptr<VavedAviAgent> build(Json extra = Json::object(), int window = 0) {
    Json provider = {{"api_key", "sk-test"}, {"base_url", server.baseURL()}, {"model", "m-1"}};
    if (window > 0) provider["context_window"] = window;
    Json cfg = {{"active_provider", "openai"}, {"providers", {{"openai", provider}}}};
    cfg.update(extra);
    std::ofstream(dir + "/config.json") << cfg.dump();
    std::ofstream(dir + "/subagents.json") << "[]";
    auto a = NewVavedAviAgent(dir + "/config.json", AssemblyOptions{dir + "/subagents.json", {}});
    EXPECT_TRUE(a.ok()) << a.error().message();
    // On failure a test failure is already recorded and null is returned, which is why callers
    // assert on the pointer.
    return a.ok() ? std::move(*a) : nullptr;
  }
  // Replaces the terminal history with one snapshot holding these blocks in order. The tests pass
  // the oldest block first, and the prompt and the tool number the last block as 1.
  void publish(VavedAviAgent& agent, std::vector<std::shared_ptr<const tools::TerminalBlock>> b) {
    auto snap = std::make_shared<tools::TerminalSnapshot>();
    snap->Blocks = std::move(b);
    agent.terminalHistory()->publish(std::move(snap));
  }
  // Keeps the text of every event, the empty ones included. Returning an empty Error lets the loop
  // go on.
  Result<std::string> ask(VavedAviAgent& agent, const std::string& text) {
    return agent.SendMessageStream(Context::background(), text,
                                   [this](const tools::events::Event& e) {
                                     events.push_back(testing::eventText(e));
                                     return tovi::Error();
                                   });
  }

  FakeChatServer server;
  std::string dir;
  std::vector<std::string> events;
};

TEST_F(ContextTest, TheNextRequestDescribesTheFailedCommandUnlessTurnedOff) {
  // The first pass uses the default config. The second sets context_blocks to 0, which must drop
  // the terminal section entirely.
  for (bool off : {false, true}) {
    auto agent = build(off ? Json{{"context_blocks", 0}} : Json::object());
    ASSERT_TRUE(agent);
    publish(*agent, {shellBlock("ls", 0, "a\nb\n"),
                     shellBlock("make install", 2,
                                "cc -c main.c\nmain.c:3: error: expected ';' before '}'\n")});
    server.enqueue(textReply("a missing semicolon"));
    ASSERT_TRUE(ask(*agent, "why?").ok());
    std::string system = systemText(server.requests().back());
    if (off) {
      EXPECT_THAT(system, Not(HasSubstr("Recent Terminal Activity")));
      EXPECT_THAT(system, Not(HasSubstr("make install")));
      continue;
    }
    // Block 1 is the last block published, the failed make install, and ls, published before it,
    // is Block 2.
    EXPECT_THAT(system, HasSubstr("### Block 1: `make install`"));
    EXPECT_THAT(system, HasSubstr("- Status: exit 2"));
    EXPECT_THAT(system, HasSubstr("- Directory: /srv/app"));
    EXPECT_THAT(system, HasSubstr("main.c:3: error: expected ';' before '}'"));
    EXPECT_THAT(system, HasSubstr("### Block 2: `ls`"));
    // The terminal is described, never stored as part of the conversation.
    for (const auto& turn : agent->GetHistory(false)) {
      for (const auto& p : turn.Parts) EXPECT_THAT(p.Text, Not(HasSubstr("make install")));
    }
  }
}

TEST_F(ContextTest, ReadTerminalOutputReturnsAnOlderBlockWithoutApproval) {
  auto agent = build();
  ASSERT_TRUE(agent);
  std::string old;
  for (int i = 1; i <= 40; ++i) old += "old line " + std::to_string(i) + "\n";
  publish(*agent, {shellBlock("journalctl -n 40", 0, old), shellBlock("uptime", 0, "up 3 days\n"),
                   shellBlock("df -h", 1, "df: /mnt: No such file\n")});
  // Blocks count back from the newest: df is 1, uptime 2 and journalctl 3.
  server.enqueue(toolCallReply("c1", "read_terminal_output",
                               {{"block", 3}, {"start_line", 38}, {"end_line", 39}}));
  // Only 3 blocks exist, so block 9 comes back to the model as an error text rather than failing
  // the turn, and the loop still reaches "done".
  server.enqueue(toolCallReply("c2", "read_terminal_output", {{"block", 9}}));
  server.enqueue(textReply("done"));
  ASSERT_TRUE(ask(*agent, "what did the journal say at the end?").ok());
  auto requests = server.requests();
  // The three requests are the question, the question plus the first tool result, and then the
  // second tool result.
  ASSERT_EQ(requests.size(), 3u);
  // The last message of the second request is the tool result. Its output lines show as literal
  // backslash-n, so the output sits as an escaped string inside the result text.
  std::string first = requests[1].json()["messages"].back()["content"].get<std::string>();
  EXPECT_THAT(first, HasSubstr("$ journalctl -n 40"));
  EXPECT_THAT(first, HasSubstr("old line 38\\nold line 39\\n"));
  EXPECT_THAT(first, Not(HasSubstr("old line 37")));
  std::string second = requests[2].json()["messages"].back()["content"].get<std::string>();
  EXPECT_THAT(second, HasSubstr("block 9 does not exist: the terminal holds 3 command blocks"));

  // Even when assessed as High risk, the default policy asks no confirmation for reading terminal
  // output.
  tools::RiskAssessment high{tools::RiskLevel::High, "", nullptr, {}};
  EXPECT_FALSE(tools::DefaultConfirmationPolicy().NeedsConfirmation("read_terminal_output", high));
}

// A 8000-token window of which the prompt and the tool list take about half: fifty
// questions, every third one with a tool round, must never send a request beyond it.
TEST_F(ContextTest, FiftyTurnsInASmallWindowStayWithinIt) {
  // Requests are checked below as body bytes divided by 4, so every body must stay under 32000
  // bytes.
  constexpr int kWindow = 8000;
  auto agent = build(Json::object(), kWindow);
  ASSERT_TRUE(agent);
  // A single block of 3001 bytes, which every tool round below reads in full.
  publish(*agent, {shellBlock("cat big.log", 0, std::string(3000, 'x') + "\n")});
  // Atomic because the responder reads it while the loop below writes it.
  std::atomic<int> turn{0};
  server.setResponder([&](const RecordedRequest& r) -> std::optional<FakeReply> {
    // Summary requests get a short fixed text whatever the turn.
    if (isSummaryRequest(r)) return textReply("The user asked numbered questions; all answered.");
    Json body = r.json();
    // Only a fresh user question gets a tool call, and only on turns 0, 3, …, 48, which is 17
    // rounds. The following request ends with the tool result, so it gets a text answer and the
    // round closes.
    if (body["messages"].back()["role"] == "user" && turn % 3 == 0) {
      return toolCallReply("call-" + std::to_string(turn.load()), "read_terminal_output",
                           {{"block", 1}});
    }
    // About 400 bytes per answer and 600 per question. Fifty turns plus 17 reads of 3000 bytes
    // come to roughly 100 KB, well past the 32000-byte budget, so compaction must happen.
    return textReply("Answer " + std::to_string(turn.load()) + ": " + std::string(400, 'a'));
  });
  for (turn = 0; turn < 50; ++turn) {
    auto answer =
        ask(*agent, "Question " + std::to_string(turn.load()) + ": " + std::string(600, 'q'));
    ASSERT_TRUE(answer.ok()) << turn << ": " << answer.error().message();
  }
  size_t summaries = 0, largest = 0;
  for (const auto& r : server.requests()) {
    // Integer division gives a rough token count; it must stay below the window for every request,
    // summaries included.
    EXPECT_LT(r.body.size() / 4, static_cast<size_t>(kWindow));
    largest = std::max(largest, r.body.size());
    if (isSummaryRequest(r)) {
      ++summaries;
      // Summary requests offer no tools.
      EXPECT_FALSE(r.json().contains("tools"));
      continue;
    }
    // After compaction has cut the history, every ordinary request must still keep each call
    // together with its result.
    expectNoOrphans(r);
  }
  EXPECT_GT(summaries, 0u);
  RecordProperty("largest_request_bytes", std::to_string(largest));
  RecordProperty("summary_requests", std::to_string(summaries));
  RecordProperty("requests", std::to_string(server.requestCount()));
  // The saved conversation keeps every question, and the summaries beside them.
  auto history = agent->GetHistory(false);
  size_t questions = 0, summaryTurns = 0;
  for (const auto& c : history) {
    if (isSummaryTurn(c)) ++summaryTurns;
    // rfind at position 0 is a starts-with test, so this counts stored turns whose first part
    // opens with "Question ".
    if (!c.Parts.empty() && c.Parts[0].Text.str().rfind("Question ", 0) == 0) ++questions;
  }
  EXPECT_EQ(questions, 50u);
  // One summary turn is stored for each summary request the server saw.
  EXPECT_EQ(summaryTurns, summaries);
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const std::string& e) {
    // The event text has the shape kind/step/content, so this looks for a compaction notice
    // reported at step 0.
    return e.rfind("notice/0/Conversation compacted", 0) == 0;
  }));
}

// The three warm-up exchanges are requests 0 to 2. The refused request is 3, the summary 4 and the
// retry 5.
TEST_F(ContextTest, ContextTooLongCompactsOnceAndRetries) {
  auto agent = build();
  ASSERT_TRUE(agent);
  for (int i = 0; i < 3; ++i) {
    server.enqueue(textReply("answer " + std::to_string(i)));
    ASSERT_TRUE(ask(*agent, "question " + std::to_string(i)).ok());
  }
  events.clear();
  // A 400 reply whose error says the context is too long leads to one compaction and one retry of
  // the same question.
  server.enqueue(FakeReply::json(
      R"({"error":{"message":"This model's maximum context length is 8192 tokens. However, your messages resulted in 9000 tokens.","type":"invalid_request_error","code":"context_length_exceeded"}})",
      400));
  server.enqueue(textReply("Summary: three questions, three answers."));
  server.enqueue(textReply("the retried answer"));
  auto answer = ask(*agent, "question 3");
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_EQ(*answer, "the retried answer");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_TRUE(isSummaryRequest(requests[4]));
  // This summary input reaches the latest stored exchange, question 2.
  EXPECT_THAT(requests[4].body, HasSubstr("question 2"));
  Json retried = requests[5].json()["messages"];
  // Index 0 is the system prompt, so index 1 is the first conversation message, which carries the
  // summary.
  EXPECT_THAT(retried[1]["content"].get<std::string>(), HasSubstr("Summary: three questions"));
  EXPECT_EQ(retried.back()["content"], "question 3");
  // The refused question is sent again, not twice.
  EXPECT_EQ(std::count_if(retried.begin(), retried.end(),
                          [](const Json& m) { return m["content"] == "question 3"; }),
            1);
  size_t notices = std::count_if(events.begin(), events.end(), [](const std::string& e) {
    return e.rfind("notice/", 0) == 0;
  });
  // Events were cleared before the refusal, so both notices come from this compaction and retry.
  EXPECT_EQ(notices, 2u);

  // A second refusal right after the retry is reported, not retried again.
  server.enqueue(FakeReply::json(R"({"error":{"message":"maximum context length exceeded"}})", 400));
  server.enqueue(textReply("Summary again."));
  server.enqueue(FakeReply::json(R"({"error":{"message":"maximum context length exceeded"}})", 400));
  // Nine requests in all: the six above, the refusal, the summary and the second refusal, with no
  // third attempt.
  EXPECT_FALSE(ask(*agent, "question 4").ok());
  EXPECT_EQ(server.requestCount(), 9u);
}

TEST_F(ContextTest, CompactOnDemandKeepsTheLatestExchangeAndTheWholeStoredHistory) {
  auto agent = build();
  ASSERT_TRUE(agent);
  // With no history there is nothing to compact, so this fails.
  EXPECT_FALSE(agent->compactConversation(Context::background(), nullptr).ok());
  for (int i = 0; i < 3; ++i) {
    server.enqueue(textReply("answer " + std::to_string(i)));
    ASSERT_TRUE(ask(*agent, "question " + std::to_string(i)).ok());
  }
  auto full = agent->GetHistory(false);
  // Three questions and three answers.
  ASSERT_EQ(full.size(), 6u);
  server.enqueue(textReply("Earlier: questions 0 and 1 were answered."));
  auto done = agent->compactConversation(Context::background(), nullptr);
  ASSERT_TRUE(done.ok()) << done.error().message();
  // The four earlier turns are questions 0 and 1 with their answers. The latest exchange stays out
  // of the summary, so question 2 must not appear in its body.
  EXPECT_THAT(*done, HasSubstr("4 earlier turns summarized"));
  ASSERT_TRUE(isSummaryRequest(server.requests().back()));
  EXPECT_THAT(server.requests().back().body, HasSubstr("question 1"));
  EXPECT_THAT(server.requests().back().body, Not(HasSubstr("question 2")));

  server.enqueue(textReply("answer 3"));
  ASSERT_TRUE(ask(*agent, "question 3").ok());
  Json sent = server.requests().back().json()["messages"];
  std::vector<std::string> contents;
  for (const Json& m : sent) {
    if (m["role"] != "system") contents.push_back(m["content"].get<std::string>());
  }
  // Five non-system messages: the summary first, question 2 at index 2 and question 3 last.
  // Indices 1 and 3 are not checked.
  ASSERT_EQ(contents.size(), 5u);
  EXPECT_THAT(contents[0], HasSubstr("Earlier: questions 0 and 1 were answered."));
  EXPECT_EQ(contents[2], "question 2");
  EXPECT_EQ(contents[4], "question 3");

  // Stored: all questions, the summary between; restored: sent from the summary on.
  auto stored = agent->GetHistory(false);
  // The six original turns, two for the summary, and question 3 with its answer.
  EXPECT_EQ(stored.size(), 6u + 2u + 2u);
  auto restored = build();
  ASSERT_TRUE(restored);
  // SetHistory returns a value that tests false on success.
  ASSERT_FALSE(restored->SetHistory(stored));
  EXPECT_EQ(restored->GetHistory(false), stored);
  server.enqueue(textReply("answer 4"));
  ASSERT_TRUE(ask(*restored, "question 4").ok());
  // The restored agent sends from the summary on, so question 0, which is stored before the
  // summary, is left out while question 3 is sent.
  EXPECT_THAT(server.requests().back().body, Not(HasSubstr("question 0")));
  EXPECT_THAT(server.requests().back().body, HasSubstr("question 3"));
}

}  // namespace
}  // namespace tovi::agent
