// One request's life driven by scripted events: what reaches the loop, in what form, and
// what a cancel leaves behind. No model and no chat server: the runner is the script.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/confirmation_handler.h"
#include "ui/agent_session.h"
#include "ui/inbox.h"

namespace tovi::ui {
namespace {

using namespace std::chrono_literals;

class AgentSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    poster->attach([this](tui::Msg m) { inbox.push(std::move(m)); });
  }
  void TearDown() override { poster->detach(); }

  // Reads messages until the answer of the running request, taking pictures as the screen
  // would; every progress message must belong to the request.
  const AgentResponseMsg* answer(AgentSession& s) {
    while (auto m = inbox.pop()) {
      if (const auto* p = std::any_cast<AgentProgressMsg>(&*m)) {
        EXPECT_TRUE(s.owns(p->Picture));
        ++wakes;
        if (auto pic = s.takePicture()) lastPicture = pic;
        continue;
      }
      if (std::any_cast<AgentResponseMsg>(&*m)) {
        response = std::move(*m);
        return std::any_cast<AgentResponseMsg>(&response);
      }
    }
    return nullptr;
  }

  std::shared_ptr<MessagePoster> poster = std::make_shared<MessagePoster>();
  Inbox inbox;
  tui::Msg response;
  std::shared_ptr<AgentProcess> lastPicture;
  int wakes = 0;
};

tools::events::ToolCallAnnounced announce(int step, const std::string& name) {
  tools::events::ToolCallAnnounced a;
  a.Step = step;
  a.Call.ID = "c1";
  a.Call.Name = name;
  a.Call.Parameters = {{"command", "ls"}};
  return a;
}

TEST_F(AgentSessionTest, ScriptedEventsBecomeThePictureAndTheAnswer) {
  std::string seenText, seenDir;
  AgentSession s(
      [&](const Context&, const std::string& text, const std::string& dir,
          const tools::events::Sink& sink) -> Result<std::string> {
        seenText = text;
        seenDir = dir;
        const std::vector<tools::events::Event> script = {
            tools::events::TextDelta{{0, {}}, "Let me "},
            tools::events::TextDelta{{0, {}}, "look"},
            announce(1, "execute_command"),
            tools::events::ToolStarted{{1, {}}, "execute_command"},
            tools::events::ToolFinished{{1, {}}, "execute_command", "a b", {}},
            tools::events::ToolFinished{{1, "ops"}, "read_file", "", tovi::Error("denied")},
            tools::events::Answer{{1, {}}, "Two files"},
        };
        for (const auto& e : script) {
          if (auto err = sink(e)) return err;
        }
        return std::string("Two files");
      },
      poster);
  ASSERT_TRUE(s.available());
  s.start("what is here?", "/srv");
  EXPECT_TRUE(s.running());
  const AgentResponseMsg* r = answer(s);
  ASSERT_TRUE(r);
  EXPECT_TRUE(s.owns(r->Picture));
  EXPECT_EQ(seenText, "what is here?");
  EXPECT_EQ(seenDir, "/srv");
  EXPECT_FALSE(r->Error);
  EXPECT_EQ(r->Response, "Two files");
  ASSERT_TRUE(r->Process);
  EXPECT_TRUE(r->Process->IsComplete());
  // Shown steps: the streamed text, the call, its output and the failed call; the start of
  // the run and the answer add nothing of their own.
  std::vector<ProcessStepType> kinds;
  for (const auto& st : r->Process->Steps()) kinds.push_back(st.Type);
  EXPECT_THAT(kinds,
              ::testing::IsSupersetOf({ProcessStepType::Thinking, ProcessStepType::Action,
                                       ProcessStepType::Observation, ProcessStepType::Error}));
  // At most one wake-up is outstanding at a time, so a burst gives few messages.
  EXPECT_GE(wakes, 1);
  EXPECT_LE(wakes, 6);
  s.finish();
  EXPECT_FALSE(s.running());
  EXPECT_FALSE(s.owns(r->Picture));
}

// A restarted answer replaces what the failed attempt streamed, so the screen shows what
// the conversation keeps; a request that fails mid-answer marks the text as cut off and
// leaves the failure to the block's one error line.
TEST_F(AgentSessionTest, RestartedAndFailedAnswersInThePicture) {
  AgentSession s(
      [&](const Context&, const std::string&, const std::string&,
          const tools::events::Sink& sink) -> Result<std::string> {
        const std::vector<tools::events::Event> script = {
            tools::events::TextDelta{{0, {}}, "First attempt partial answer."},
            tools::events::StreamRestarted{{0, {}}, 2},
            tools::events::TextDelta{{0, {}}, "Half an answ"},
            tools::events::Failure{{0, {}}, tovi::Error("LLM stream error: dropped")},
        };
        for (const auto& e : script) {
          if (auto err = sink(e)) return err;
        }
        return tovi::Error("agent error: LLM stream error: dropped");
      },
      poster);
  s.start("q", "/");
  const AgentResponseMsg* r = answer(s);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->Error);
  ASSERT_TRUE(r->Process);
  std::vector<std::pair<ProcessStepType, std::string>> steps;
  for (const auto& st : r->Process->Steps()) steps.emplace_back(st.Type, st.Content.str());
  EXPECT_EQ(steps,
            (std::vector<std::pair<ProcessStepType, std::string>>{
                {ProcessStepType::Note,
                 "retrying (attempt 2)… the previous attempt was cut off after 29 characters"},
                {ProcessStepType::Thinking, "Half an answ"},
                {ProcessStepType::Note, "[cut off: the answer above is incomplete]"},
            }));
  s.finish();
}

TEST_F(AgentSessionTest, CancelEndsAtOnceAndTheNextRequestWaitsForTheOldThread) {
  std::atomic<bool> firstEnded{false};
  std::atomic<bool> secondSawFirstEnded{false};
  std::atomic<int> runs{0};
  AgentSession s(
      [&](const Context& ctx, const std::string& text, const std::string&,
          const tools::events::Sink& sink) -> Result<std::string> {
        if (runs++ == 0) {
          (void)sink(tools::events::TextDelta{{0, {}}, "working"});
          ctx.wait();
          // After the cancel nothing more reaches the loop, and the sink says stop.
          EXPECT_TRUE(sink(tools::events::TextDelta{{0, {}}, "late"}));
          std::this_thread::sleep_for(50ms);
          firstEnded = true;
          return ctx.err();
        }
        secondSawFirstEnded = firstEnded.load();
        return text;
      },
      poster);
  s.start("first", "");
  auto m = inbox.pop();
  ASSERT_TRUE(m);
  const auto* p = std::any_cast<AgentProgressMsg>(&*m);
  ASSERT_TRUE(p);
  auto firstPicture = p->Picture;
  s.cancel();
  EXPECT_FALSE(s.running());
  EXPECT_FALSE(s.owns(firstPicture));

  s.start("second", "");
  const AgentResponseMsg* r = answer(s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Response, "second");
  EXPECT_TRUE(secondSawFirstEnded);
  EXPECT_NE(r->Picture, firstPicture);
  s.stop();
  EXPECT_FALSE(s.running());
}

TEST_F(AgentSessionTest, StopCancelsAndJoinsARunningRequest) {
  std::atomic<bool> started{false};
  std::atomic<bool> ended{false};
  {
    AgentSession s(
        [&](const Context& ctx, const std::string&, const std::string&,
            const tools::events::Sink&) -> Result<std::string> {
          started = true;
          ctx.wait();
          ended = true;
          return ctx.err();
        },
        poster);
    s.start("q", "");
    for (int i = 0; i < 1000 && !started; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(started);
  }
  EXPECT_TRUE(ended);
  EXPECT_FALSE(inbox.pop(50ms)) << "a cancelled request posts no answer";
}

// Takes the next message of type T, skipping progress.
template <class T>
std::optional<T> nextOf(Inbox& inbox) {
  while (auto m = inbox.pop()) {
    if (const auto* t = std::any_cast<T>(&*m)) return *t;
  }
  return std::nullopt;
}

tui::KeyMsg typed(char32_t c) {
  tui::KeyMsg k;
  k.type = tui::KeyType::Runes;
  k.runes = std::u32string(1, c);
  return k;
}

// An approval travels on the request's own stream to the loop, and the dialog's answer
// goes back to the waiting request through the handler; one left unanswered is withdrawn
// on the same stream, and a cancel closes the dialog.
TEST_F(AgentSessionTest, ApprovalsTravelOnTheRequestsStreamAndAreAnsweredThroughTheHandler) {
  auto handler = agent::NewAsyncConfirmationHandler();
  AgentSession s(
      [&](const Context& ctx, const std::string& text, const std::string&,
          const tools::events::Sink& sink) -> Result<std::string> {
        tools::ToolCall call{"c1", "execute_command", {{"command", text}}};
        auto [response, err] = handler->RequestConfirmation(ctx, call, 2, {7, 1, 2}, sink);
        if (err) return err;
        return std::string(response.Approved ? "approved" : "refused");
      },
      poster);
  s.approval() = PendingApproval(handler, {}, logger::Logger());

  s.start("ls /tmp", "");
  auto asked = nextOf<ConfirmationRequestMsg>(inbox);
  ASSERT_TRUE(asked && asked->Request);
  EXPECT_TRUE(s.owns(asked->Picture));
  EXPECT_EQ(asked->Request->ToolName, "execute_command");
  EXPECT_EQ(asked->Request->Parameters["command"], "ls /tmp");
  EXPECT_EQ(asked->Request->StepNumber, 2);
  EXPECT_EQ(asked->Request->CallIndex, 1);
  EXPECT_EQ(asked->Request->CallCount, 2);
  EXPECT_TRUE(s.approval().waiting(asked->Request->ID));
  s.approval().show(asked->Request);
  EXPECT_EQ(s.approval().key(typed('y'), true, tui::Clock::now()),
            PendingApproval::KeyOutcome::Answered);
  EXPECT_FALSE(s.approval().pending());
  const AgentResponseMsg* r = answer(s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Response, "approved");
  s.finish();

  handler->setTimeout(50ms);
  s.start("ls", "");
  asked = nextOf<ConfirmationRequestMsg>(inbox);
  ASSERT_TRUE(asked && asked->Request);
  s.approval().show(asked->Request);
  auto withdrawn = nextOf<ConfirmationWithdrawnMsg>(inbox);
  ASSERT_TRUE(withdrawn);
  EXPECT_EQ(withdrawn->ID, asked->Request->ID);
  EXPECT_FALSE(s.approval().withdraw("confirm-other"));
  EXPECT_TRUE(s.approval().withdraw(withdrawn->ID));
  EXPECT_FALSE(s.approval().pending());
  r = answer(s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Error.message(), "confirmation timeout");
  s.finish();

  handler->setTimeout(std::chrono::hours(1));
  s.start("ls", "");
  asked = nextOf<ConfirmationRequestMsg>(inbox);
  ASSERT_TRUE(asked && asked->Request);
  s.approval().show(asked->Request);
  s.cancel();
  EXPECT_FALSE(s.approval().pending());
  // The waiting request ends with the cancel rather than at its time limit.
  s.stop();
  EXPECT_FALSE(handler->pending(asked->Request->ID));
}

}  // namespace
}  // namespace tovi::ui
