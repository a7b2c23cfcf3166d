/*
 * Tests AsyncConfirmationHandler through ConfirmableToolExecutor with a stub "touch" tool that
 * counts its runs. One stream sink, built in SetUp, pushes each ApprovalNeeded event into a
 * channel and logs ApprovalWithdrawn IDs under a mutex. start runs a call on a worker thread and
 * returns the request it raised. The test thread answers with Respond, and finish joins the worker
 * before result is read. Some tests call RequestConfirmation directly to check the response and
 * error pair it returns.
 */
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/confirmation_handler.h"

namespace tovi::agent {
namespace {

using ::testing::AnyOf;
using ::testing::EndsWith;
using ::testing::Eq;
using ::testing::StartsWith;

// What an ApprovalNeeded event asked, as the tests read it.
struct ConfirmationRequest {
  std::string ID;
  std::string ToolName;
  std::shared_ptr<const tools::ToolCall> ToolCall;
  int StepNumber = 0;
  // Answer, index and count of the call within one model answer; the reject-remaining test relies
  // on these.
  tools::CallPosition Position;
};

// A request stream whose approvals land in a queue the test reads, standing in for the
// dialog; answers go back through Respond as the interface would send them.
class ConfirmationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry = std::make_shared<tools::Registry>();
    registry->Register(
        tools::Tool{"touch",
                    "Touch a file",
                    tools::Params::object(),
                    [this](const Context&, const tools::Params&) -> Result<std::string> {
                      ++runs;
                      return std::string("touched");
                    },
                    {}});
    handler = NewAsyncConfirmationHandler();
    exec = std::make_unique<ConfirmableToolExecutor>(registry, handler);
    // Shared by every execute call; the event kinds it ignores are still accepted.
    stream = [this](const tools::events::Event& e) {
      if (const auto* a = std::get_if<tools::events::ApprovalNeeded>(&e)) {
        (void)announced.trySend(ConfirmationRequest{
            a->RequestID, a->Call.Name, std::make_shared<const tools::ToolCall>(a->Call), a->Step,
            a->Position});
      } else if (const auto* w = std::get_if<tools::events::ApprovalWithdrawn>(&e)) {
        // withdrawn is written on the worker thread and read on the test thread, hence the lock.
        std::lock_guard lock(mu);
        withdrawn.push_back(w->RequestID);
      }
      return tovi::Error();
    };
  }

  tools::ToolResult execute(const Context& ctx, const tools::ToolCall& call, int step,
                            const tools::CallPosition& position = {}) {
    return exec->ExecuteStream(ctx, call, step, stream, position);
  }

  // Runs the call on another thread and hands back the request it raised.
  ConfirmationRequest start(const Context& ctx, const std::string& tool = "touch") {
    // ctx and tool are captured by value; result is written here and must only be read after
    // finish joins.
    worker = std::thread([this, ctx, tool] {
      result = execute(ctx, tools::ToolCall{"call-1", tool, {{"path", "/tmp/x"}}}, 3);
    });
    auto r = announced.recvFor(std::chrono::seconds(20));
    EXPECT_TRUE(r.has_value());
    // An empty request lets the test go on after a failed expectation instead of crashing.
    return r.value_or(ConfirmationRequest{});
  }
  void finish() {
    if (worker.joinable()) worker.join();
  }
  // Joins any leftover worker, since destroying a joinable std::thread calls std::terminate.
  void TearDown() override { finish(); }

  Channel<ConfirmationRequest> announced{16};
  tools::events::Sink stream;
  // The requests withdrawn unanswered, in order.
  std::mutex mu;
  std::vector<std::string> withdrawn;
  std::shared_ptr<tools::Registry> registry;
  std::shared_ptr<AsyncConfirmationHandler> handler;
  std::unique_ptr<ConfirmableToolExecutor> exec;
  std::thread worker;
  tools::ToolResult result;
  std::atomic<int> runs{0};
};

TEST_F(ConfirmationTest, ApprovalRunsTheToolAndRejectionCancels) {
  auto first = start(Context::background());
  // IDs carry a "confirm-" prefix and a per-handler counter suffix: the first request ends "-1"
  // and the next "-2".
  EXPECT_THAT(first.ID, StartsWith("confirm-"));
  EXPECT_THAT(first.ID, EndsWith("-1"));
  EXPECT_EQ(first.ToolName, "touch");
  ASSERT_TRUE(first.ToolCall);
  EXPECT_EQ(first.ToolCall->ID, "call-1");
  EXPECT_EQ(first.StepNumber, 3);
  // Fields are ID, Approved, then the rest; a falsy Respond means accepted.
  EXPECT_FALSE(handler->Respond(first.ID, ConfirmationResponse{first.ID, true, {}}));
  finish();
  EXPECT_EQ(result.Content, "touched");
  EXPECT_EQ(result.Error, "");
  EXPECT_EQ(runs, 1);
  // Once the waiter takes the answer the request is removed, so any later answer for it is
  // refused.
  EXPECT_EQ(handler->Respond(first.ID, {first.ID, true, {}}).message(),
            "no pending request with ID: " + first.ID);

  auto second = start(Context::background());
  EXPECT_THAT(second.ID, EndsWith("-2"));
  EXPECT_FALSE(handler->Respond(second.ID, {second.ID, false, {}}));
  finish();
  EXPECT_EQ(result.Content, "Operation cancelled by user");
  EXPECT_EQ(result.Error, "user_cancelled");
  // A rejected result comes back with an empty ToolCallID.
  EXPECT_EQ(result.ToolCallID, "");
  EXPECT_EQ(runs, 1);
}

TEST_F(ConfirmationTest, SecondAnswerIsRefusedUntilTheRequestIsGone) {
  auto req = start(Context::background());
  EXPECT_FALSE(handler->Respond(req.ID, {req.ID, false, {}}));
  // Which refusal depends on whether the waiter has already taken the first answer and
  // removed the request; either way the second answer must never be accepted.
  EXPECT_THAT(
      handler->Respond(req.ID, {req.ID, true, {}}).message(),
      AnyOf(Eq("response channel full or closed"), Eq("no pending request with ID: " + req.ID)));
  finish();
  EXPECT_EQ(result.Error, "user_cancelled");
  EXPECT_EQ(runs, 0);
}

TEST_F(ConfirmationTest, TimeoutAndCancellationFailTheConfirmation) {
  handler->setTimeout(std::chrono::milliseconds(50));
  auto timedOut = start(Context::background());
  finish();
  // The model is told that nobody answered, not a bare failure.
  EXPECT_EQ(result.Error, "confirmation timed out after 50ms");
  EXPECT_EQ(result.Content, "Confirmation failed: confirmation timed out after 50ms");
  // A request that timed out is removed from the pending set.
  EXPECT_FALSE(handler->pending(timedOut.ID));
  EXPECT_EQ(handler->Respond(timedOut.ID, {timedOut.ID, true, {}}).message(),
            "no pending request with ID: " + timedOut.ID);

  handler->setTimeout(std::chrono::hours(1));
  Context ctx = Context::withCancel(Context::background());
  auto cancelled = start(ctx);
  ctx.cancel();
  finish();
  // Unlike a timeout, cancellation reports the code "confirmation_failed", while the cause appears
  // in Content.
  EXPECT_EQ(result.Error, "confirmation_failed");
  EXPECT_EQ(result.Content, "Confirmation failed: context canceled");
  EXPECT_EQ(handler->Respond(cancelled.ID, {cancelled.ID, true, {}}).message(),
            "no pending request with ID: " + cancelled.ID);
  EXPECT_EQ(runs, 0);
  std::lock_guard lock(mu);
  // Both the timed-out and the cancelled request were withdrawn, in that order.
  EXPECT_EQ(withdrawn, (std::vector<std::string>{timedOut.ID, cancelled.ID}));
}

TEST_F(ConfirmationTest, RejectingTheRestRefusesTheLaterCallsOfThatAnswerOnly) {
  // CallPosition is {answer, index, count}; answer 7 holds three calls.
  auto call = [this](int index, uint64_t answer, int step) {
    return execute(Context::background(),
                   tools::ToolCall{"call-" + std::to_string(index), "touch", {}}, step,
                   tools::CallPosition{answer, index, 3});
  };
  std::vector<tools::ToolResult> results;
  worker = std::thread([&] {
    // Only call 1 of answer 7 raises a dialog. Rejecting it with RejectRemaining cancels calls 2
    // and 3 without asking, so the next request seen is answer 8's.
    for (int i = 1; i <= 3; ++i) results.push_back(call(i, 7, 1));
    // The next answer asks again.
    results.push_back(call(1, 8, 2));
  });
  auto first = announced.recvFor(std::chrono::seconds(20));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Position.Count, 3);
  ConfirmationResponse rejectAll{first->ID, false, {}};
  rejectAll.RejectRemaining = true;
  EXPECT_FALSE(handler->Respond(first->ID, rejectAll));
  auto next = announced.recvFor(std::chrono::seconds(20));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->Position.Answer, 8u);
  EXPECT_FALSE(handler->Respond(next->ID, {next->ID, true, {}}));
  finish();
  ASSERT_EQ(results.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(results[i].Error, "user_cancelled") << i;
  // Only answer 8's call ran, so the tool count is one.
  EXPECT_EQ(results[3].Content, "touched");
  EXPECT_EQ(runs, 1);
}

TEST_F(ConfirmationTest, ResponsesCarryTheirIdentifierAndTimeoutText) {
  handler->setTimeout(std::chrono::milliseconds(20));
  // The returned error text lacks the duration, which appears only in response.Error.
  auto [timeout, err] =
      handler->RequestConfirmation(Context::background(), tools::ToolCall{"c", "touch", {}}, 1);
  EXPECT_EQ(err.message(), "confirmation timeout");
  EXPECT_FALSE(timeout.Approved);
  EXPECT_THAT(timeout.RequestID, StartsWith("confirm-"));
  EXPECT_EQ(timeout.Error.message(), "confirmation timeout after 20ms");
}

TEST_F(ConfirmationTest, SubAgentToolsNeedNoApprovalAndRaiseNoRequest) {
  // A registered sub-agent tool is approved with no request ID and no event, directly or through
  // the executor.
  handler->policy().AddSubAgentTool("touch");
  auto [response, err] =
      handler->RequestConfirmation(Context::background(), tools::ToolCall{"c", "touch", {}}, 1);
  EXPECT_FALSE(err);
  EXPECT_TRUE(response.Approved);
  EXPECT_EQ(response.RequestID, "");
  EXPECT_EQ(exec->Execute(Context::background(), tools::ToolCall{"c", "touch", {}}, 1).Content,
            "touched");
  EXPECT_FALSE(announced.tryRecv().has_value());
}

TEST_F(ConfirmationTest, UnknownToolAndBuiltInToolsRaiseRequests) {
  // Unknown names and built-in names alike raise a dialog.
  for (std::string name : {"no_such_tool", "read_file", "execute_command"}) {
    SCOPED_TRACE(name);
    auto req = start(Context::background(), name);
    EXPECT_EQ(req.ToolName, name);
    EXPECT_FALSE(handler->Respond(req.ID, {req.ID, false, {}}));
    finish();
    EXPECT_EQ(result.Error, "user_cancelled");
  }
}

// Several tasks wait at once while another thread answers them: the pending map and the
// counter are shared, which ThreadSanitizer checks.
TEST_F(ConfirmationTest, ConcurrentRequestsEachGetTheirOwnAnswer) {
  // Four workers wait at once, each with step equal to its index.
  constexpr int kWorkers = 4;
  std::vector<std::thread> workers;
  std::vector<tools::ToolResult> results(kWorkers);
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back([&, i] {
      results[i] = execute(Context::background(),
                           tools::ToolCall{std::to_string(i), "touch", {{"n", i}}}, i);
    });
  }
  std::set<std::string> ids;
  for (int i = 0; i < kWorkers; ++i) {
    auto req = announced.recvFor(std::chrono::seconds(20));
    ASSERT_TRUE(req);
    ids.insert(req->ID);
    // Requests arrive in any order, so the worker is identified by its "n" parameter; even n is
    // approved and odd n is rejected.
    bool approve = req->ToolCall->Parameters["n"].get<int>() % 2 == 0;
    EXPECT_FALSE(handler->Respond(req->ID, {req->ID, approve, {}}));
  }
  for (auto& w : workers) w.join();
  // Four distinct IDs show the shared counter never handed out the same ID twice.
  EXPECT_EQ(ids.size(), static_cast<size_t>(kWorkers));
  for (int i = 0; i < kWorkers; ++i) {
    EXPECT_EQ(results[i].Error, i % 2 == 0 ? "" : "user_cancelled") << i;
  }
}

// A stream that cannot carry the approval (its request was cancelled) ends the wait at
// once instead of leaving the call waiting for an answer nobody can give.
TEST_F(ConfirmationTest, AStreamThatRefusesTheApprovalFailsItAtOnce) {
  // The sink refuses the approval event, so the request fails with the sink's error, is not
  // approved and is no longer pending.
  std::string seen;
  auto [response, err] = handler->RequestConfirmation(
      Context::background(), tools::ToolCall{"c", "touch", {}}, 1, {},
      [&](const tools::events::Event& e) {
        seen = std::string(tools::events::name(e));
        return tovi::Error("context canceled");
      });
  EXPECT_EQ(seen, "approval");
  EXPECT_EQ(err.message(), "context canceled");
  EXPECT_FALSE(response.Approved);
  EXPECT_FALSE(handler->pending(response.RequestID));
}

}  // namespace
}  // namespace tovi::agent
