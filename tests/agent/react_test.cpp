/*
 * Drives the ReAct executor with ScriptedLLM, which replays queued answers, tool-call rounds or
 * failures. ScriptedLLM also records which of its methods ran and which results were sent back.
 * The fixture registers an echo tool and a failing tool, and a recorder turns events into
 * kind/step/content strings. Each test then compares event sequences, recorded steps and error
 * texts. Covered are step numbering, several calls in one round, the step limit, tool errors,
 * callback aborts, cancellation, replacement executors and reset.
 */
#include <any>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/executor/react.h"
#include "event_text.h"
#include "scripted_llm.h"

namespace tovi::executor {
namespace {

using agent::testing::answer;
using agent::testing::failure;
using agent::testing::ScriptedLLM;
using agent::testing::toolCalls;
using ::testing::ElementsAre;

llm::ToolCall call(std::string id, std::string name, llm::Json args = llm::Json::object()) {
  return llm::ToolCall{std::move(id), std::move(name), std::move(args)};
}

using agent::testing::eventText;

class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry = std::make_shared<tools::Registry>();
    registry->Register(
        tools::Tool{"echo",
                    "Echo the text",
                    tools::Params::object(),
                    [this](const Context&, const tools::Params& p) -> Result<std::string> {
                      // Counts real runs of echo, so tests can show that a replaced executor or a
                      // stopped loop never ran it.
                      ++toolRuns;
                      // Without a text argument the result is just "echo:".
                      return "echo:" + p.value("text", std::string());
                    },
                    {}});
    registry->Register(tools::Tool{"fail",
                                   "Always fails",
                                   tools::Params::object(),
                                   [](const Context&, const tools::Params&) -> Result<std::string> {
                                     return tovi::Error("disk on fire");
                                   },
                                   {}});
  }
  // Builds a fresh executor on each call, replacing the previous one, with the current llm and
  // registry.
  ReActExecutor& loop(int maxSteps = 10) {
    react = NewReActExecutor(llm, registry, maxSteps);
    return *react;
  }
  StreamCallback recorder() {
    return [this](const tools::events::Event& e) {
      // Empty texts, from tool starts and approvals, are dropped.
      if (auto text = eventText(e); !text.empty()) events.push_back(text);
      return tovi::Error();
    };
  }

  std::shared_ptr<ScriptedLLM> llm = std::make_shared<ScriptedLLM>();
  std::shared_ptr<tools::Registry> registry;
  std::unique_ptr<ReActExecutor> react;
  std::vector<std::string> events;
  int toolRuns = 0;
};

// Chunks stream at step 0 before any tool round, while the completion is reported at step 1.
TEST_F(LoopTest, DirectAnswerStreamsChunksAtStepZeroAndCompletesAtStepOne) {
  llm->script.push_back(answer("Hello", {"Hel", "lo"}));
  auto r = loop().ExecuteStream(Context::background(), "hi", recorder());
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "Hello");
  EXPECT_THAT(events, ElementsAre("thought_chunk/0/Hel", "thought_chunk/0/lo", "complete/1/Hello"));
  auto steps = react->GetSteps();
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_TRUE(steps[0].Final);
  EXPECT_EQ(steps[0].FinalAnswer, "Hello");
  EXPECT_FALSE(steps[0].Action);
}

// Both calls of one round carry step 1, run in order and return in a single results_stream call.
// The round is one step whose Action is the first call and whose Observation joins "[name] output"
// lines.
TEST_F(LoopTest, RoundWithTwoCallsRunsBothInOrderAndRecordsOneStep) {
  llm->script.push_back(toolCalls({call("c1", "echo", {{"text", "a"}}), call("c2", "echo")}));
  llm->script.push_back(answer("done", {"do", "ne"}));
  auto r = loop().ExecuteStream(Context::background(), "q", recorder());
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_THAT(events, ElementsAre("action/1/echo", "observation/1/echo:a", "action/1/echo",
                                  "observation/1/echo:", "thought_chunk/1/do", "thought_chunk/1/ne",
                                  "complete/1/done"));
  EXPECT_THAT(llm->calls, ElementsAre("message_stream", "results_stream"));
  ASSERT_EQ(llm->sentResults.size(), 1u);
  EXPECT_THAT(llm->sentResults[0], ElementsAre(llm::ToolResult{"c1", "echo", "echo:a", ""},
                                               llm::ToolResult{"c2", "echo", "echo:", ""}));

  auto steps = react->GetSteps();
  ASSERT_EQ(steps.size(), 2u);
  ASSERT_TRUE(steps[0].Action);
  EXPECT_EQ(steps[0].Action->ID, "c1");
  EXPECT_EQ(steps[0].Observation, "[echo] echo:a\n[echo] echo:");
  EXPECT_FALSE(steps[0].Final);
  // A round with more than one call keeps all of them in the step's metadata under all_tool_calls.
  auto all = std::any_cast<std::vector<llm::ToolCall>>(steps[0].Metadata.at("all_tool_calls"));
  EXPECT_EQ(all.size(), 2u);
  EXPECT_TRUE(steps[1].Final);
}

// Execute without a callback uses the plain message and results methods. A single-call round
// leaves the metadata empty.
TEST_F(LoopTest, SingleCallRoundHasNoMetadataAndLaterRoundsCountSteps) {
  llm->script.push_back(toolCalls({call("c1", "echo")}));
  llm->script.push_back(toolCalls({call("c2", "echo")}));
  llm->script.push_back(answer("ok"));
  auto r = loop().Execute(Context::background(), "q");
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(llm->calls, ElementsAre("message", "results", "results"));
  auto steps = react->GetSteps();
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_TRUE(steps[0].Metadata.empty());
  EXPECT_TRUE(steps[2].Final);
}

// With a limit of 2, two rounds run and the third queued round is never executed. The error is
// reported at step 0.
TEST_F(LoopTest, StepLimitStopsBeforeRunningTheNextRound) {
  for (int i = 0; i < 3; ++i) llm->script.push_back(toolCalls({call("c", "echo")}));
  auto r = loop(2).ExecuteStream(Context::background(), "q", recorder());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "reached maximum steps (2) without final answer");
  EXPECT_EQ(toolRuns, 2);
  EXPECT_EQ(events.back(), "error/0/!reached maximum steps (2) without final answer");
  EXPECT_EQ(react->GetSteps().size(), 2u);
}

// A failing tool and an unknown tool each become an error event, and the remaining calls in the
// round still run.
TEST_F(LoopTest, FailingAndUnknownToolsBecomeErrorEventsAndTheLoopGoesOn) {
  llm->script.push_back(toolCalls({call("c1", "fail"), call("c2", "nope"), call("c3", "echo")}));
  llm->script.push_back(answer("recovered"));
  auto r = loop().ExecuteStream(Context::background(), "q", recorder());
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(events,
              ElementsAre("action/1/fail", "error/1/!tool execution error: disk on fire",
                          "action/1/nope", "error/1/!tool execution error: tool not found: nope",
                          "action/1/echo", "observation/1/echo:", "complete/1/recovered"));
  EXPECT_EQ(react->GetSteps()[0].Observation,
            "[fail] Error executing action: tool execution error: disk on fire\n"
            "[nope] Error executing action: tool execution error: tool not found: nope\n"
            "[echo] echo:");
  const auto& sent = llm->sentResults.at(0);
  // The model receives "Error executing action: " plus the error as content, and the bare error in
  // the Error field.
  EXPECT_EQ(sent[0].Content, "Error executing action: tool execution error: disk on fire");
  EXPECT_EQ(sent[0].Error, "tool execution error: disk on fire");
  EXPECT_EQ(sent[1].Error, "tool execution error: tool not found: nope");
}

TEST_F(LoopTest, AbsentCallbackRunsWithoutStreaming) {
  llm->script.push_back(toolCalls({call("c1", "echo")}));
  llm->script.push_back(answer("ok", {"o", "k"}));
  // A null callback falls back to the non-streaming methods, so the queued chunks are never
  // streamed.
  auto r = loop().ExecuteStream(Context::background(), "q", nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(llm->calls, ElementsAre("message", "results"));
}

struct FailureCase {
  const char* name;
  std::vector<agent::testing::ScriptedAnswer> script;
  std::string abortOn;  // event description prefix whose callback returns an error
  std::string error;
  std::vector<std::string> events;
};

TEST_F(LoopTest, FailureTable) {
  // A model failure reads "agent error:" on the first call and "agent error at step N:" after
  // results, with an error event. A callback refusing an action, observation or completion aborts
  // with "callback aborted:" and no error event. A refused chunk comes back through the model call
  // as "callback error", wrapped in "agent error", with an error event.
  std::vector<FailureCase> cases = {
      {"first call", {failure("no route")}, "", "agent error: no route", {"error/0/!no route"}},
      {"after results",
       {toolCalls({call("c1", "echo")}), failure("503")},
       "",
       "agent error at step 1: 503",
       {"action/1/echo", "observation/1/echo:", "error/1/!503"}},
      {"action refused",
       {toolCalls({call("c1", "echo")})},
       "action/",
       "callback aborted: stop",
       {"action/1/echo"}},
      {"observation refused",
       {toolCalls({call("c1", "echo")})},
       "observation/",
       "callback aborted: stop",
       {"action/1/echo", "observation/1/echo:"}},
      {"complete refused", {answer("a")}, "complete/", "callback aborted: stop", {"complete/1/a"}},
      {"chunk refused",
       {answer("a", {"a"})},
       "thought_chunk/",
       "agent error: callback error: stop",
       {"thought_chunk/0/a", "error/0/!callback error: stop"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh ScriptedLLM for each case, picked up by the new executor that loop() builds, so no
    // script entries carry over.
    llm = std::make_shared<ScriptedLLM>();
    for (auto& a : c.script) llm->script.push_back(a);
    events.clear();
    std::string abortOn = c.abortOn;
    auto cb = [&](const tools::events::Event& e) {
      auto text = eventText(e);
      if (text.empty()) return tovi::Error();
      events.push_back(text);
      if (!abortOn.empty() && events.back().rfind(abortOn, 0) == 0) return tovi::Error("stop");
      return tovi::Error();
    };
    auto r = loop().ExecuteStream(Context::background(), "q", cb);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(events, c.events);
  }
}

// The cancel tool cancels ctx during round 1. Its observation is still reported, but the loop
// stops before round 2. Echo never runs, no error event is sent, the error is errCanceled, and one
// step is recorded.
TEST_F(LoopTest, CancelledContextEndsBetweenStepsWithoutEvent) {
  Context ctx = Context::withCancel(Context::background());
  registry->Register(
      tools::Tool{"cancel",
                  "",
                  tools::Params::object(),
                  [ctx](const Context&, const tools::Params&) -> Result<std::string> {
                    ctx.cancel();
                    return std::string("bye");
                  },
                  {}});
  llm->script.push_back(toolCalls({call("c1", "cancel")}));
  llm->script.push_back(toolCalls({call("c2", "echo")}));
  auto r = loop().ExecuteStream(ctx, "q", recorder());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(is(r.error(), errCanceled()));
  EXPECT_EQ(toolRuns, 0);
  EXPECT_THAT(events, ElementsAre("action/1/cancel", "observation/1/bye"));
  EXPECT_EQ(react->GetSteps().size(), 1u);
}

// Execute uses the plain replacement and ExecuteStream the streaming one, each given step 1. An
// error from the plain one reaches the model as the result's Error.
TEST_F(LoopTest, ReplacementFunctionsTakeOverToolExecution) {
  auto& l = loop();
  std::vector<std::string> seen;
  l.SetToolExecutor([&](const Context&, const tools::ToolCall& c, int step) -> Result<std::string> {
    seen.push_back("plain:" + c.Name + "@" + std::to_string(step));
    return tovi::Error("user_cancelled");
  });
  l.SetToolStreamExecutor([&](const Context&, const tools::ToolCall& c, int step,
                              const StreamCallback& cb) -> Result<std::string> {
    seen.push_back("stream:" + c.Name + "@" + std::to_string(step));
    // The streaming replacement can send its own events before its return value becomes the
    // observation.
    if (cb) (void)cb(tools::events::ToolFinished{{step, {}}, "echo", "half way", {}});
    return std::string("streamed");
  });
  llm->script.push_back(toolCalls({call("c1", "echo")}));
  llm->script.push_back(answer("a"));
  ASSERT_TRUE(l.Execute(Context::background(), "q").ok());
  EXPECT_EQ(llm->sentResults[0][0].Error, "user_cancelled");

  llm->script.push_back(toolCalls({call("c2", "echo")}));
  llm->script.push_back(answer("b"));
  ASSERT_TRUE(l.ExecuteStream(Context::background(), "q", recorder()).ok());
  EXPECT_THAT(seen, ElementsAre("plain:echo@1", "stream:echo@1"));
  EXPECT_THAT(events, ElementsAre("action/1/echo", "observation/1/half way",
                                  "observation/1/streamed", "complete/1/b"));
  EXPECT_EQ(toolRuns, 0);
}

// ClearHistory empties the steps and clears the model's history once.
TEST_F(LoopTest, ResetEmptiesStepsAndHistory) {
  llm->script.push_back(answer("a"));
  auto& l = loop();
  ASSERT_TRUE(l.Execute(Context::background(), "q").ok());
  l.ClearHistory();
  EXPECT_TRUE(l.GetSteps().empty());
  EXPECT_EQ(llm->cleared, 1);
  // A step limit of 0 becomes 10.
  EXPECT_EQ(NewReActExecutor(llm, registry, 0)->MaxSteps(), 10);
}

TEST(EventsTest, NamesAndOrigin) {
  tools::events::Event e = tools::events::ToolFinished{{2, "ops"}, "echo", "out", {}};
  EXPECT_EQ(tools::events::name(e), "tool_finished");
  EXPECT_EQ(tools::events::origin(e).Step, 2);
  // origin returns a reference into the variant, so setting Agent changes the stored event.
  tools::events::origin(e).Agent = "probe";
  EXPECT_EQ(std::get<tools::events::ToolFinished>(e).Agent, "probe");
  EXPECT_EQ(tools::events::name(tools::events::Cancelled{}), "cancelled");
}

}  // namespace
}  // namespace tovi::executor
