// Tool calls that need the user's approval wait here: the handler assesses the call,
// announces it as an ApprovalNeeded event on the request's own event stream (on the
// calling thread, which then waits), and blocks until Respond answers it, the time limit
// passes or the request is cancelled; a request that stops waiting unanswered is followed
// by ApprovalWithdrawn on the same stream.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "agent/approval_gate.h"
#include "base/channel.h"
#include "base/context.h"
#include "base/error.h"
#include "tools/events.h"
#include "tools/registry.h"
#include "tools/risk.h"

namespace tovi::agent {

struct ConfirmationResponse {
  std::string RequestID;
  bool Approved = false;
  tovi::Error Error;  // a failure reported with the answer
  // With a rejection: the calls after this one in the same model answer are refused too,
  // without asking.
  bool RejectRemaining = false;
  // With an approval: later byte-identical calls of this command run without asking.
  bool AlwaysThisSession = false;
};

// The error RequestConfirmation returns when nobody answered in time ("confirmation
// timeout"); compared by identity.
const tovi::Error& errConfirmationTimeout();

inline constexpr std::chrono::seconds kConfirmationTimeout{300};

class AsyncConfirmationHandler {
 public:
  AsyncConfirmationHandler();
  AsyncConfirmationHandler(const AsyncConfirmationHandler&) = delete;
  AsyncConfirmationHandler& operator=(const AsyncConfirmationHandler&) = delete;

  // The response and the error the caller sees: approved with no error when no approval
  // is needed; otherwise the user's answer, or a timeout or cancellation failure.
  // announce is the request's event stream: it hears ApprovalNeeded (with the request's
  // ID, the ID being "confirm-<unix nanoseconds>-<counter>") before the wait, and
  // ApprovalWithdrawn if the wait ends unanswered. An error it returns ends the wait at
  // once with that error. Without it nobody hears of the request, which then waits for
  // its time limit unless Respond is given its ID some other way.
  std::pair<ConfirmationResponse, tovi::Error> RequestConfirmation(
      const Context& ctx, const tools::ToolCall& call, int stepNumber,
      const tools::CallPosition& position = {}, const tools::events::Sink& announce = {});
  // Never waits: fails for an unknown request and for a second answer.
  tovi::Error Respond(const std::string& requestID, const ConfirmationResponse& response);
  // Whether the request still waits for an answer.
  bool pending(const std::string& requestID);
  Clock::duration Timeout() const { return timeout_; }

  // Written while the handler is installed, before any request; read-only afterwards.
  tools::ConfirmationPolicy& policy() { return policy_; }
  // For tests; set before any request.
  void setTimeout(Clock::duration timeout) { timeout_ = timeout; }

  // Rules, session approvals and the audit trail; set before any request. Without a gate
  // every call that needs approval is asked about and nothing is recorded.
  void setGate(std::shared_ptr<ApprovalGate> gate) { gate_ = std::move(gate); }
  const std::shared_ptr<ApprovalGate>& gate() const { return gate_; }
  tools::RiskAssessment assess(const tools::ToolCall& call) const {
    return assessor_->AssessTool(call.Name, call.Parameters);
  }

 private:
  using ResponseQueue = Channel<ConfirmationResponse>;
  // A request waiting for its answer. Once answered, further answers are refused until
  // the waiter removes the entry, so no answer is silently dropped in between.
  struct PendingRequest {
    std::shared_ptr<ResponseQueue> queue;
    bool answered = false;
  };

  std::string generateID();

  std::mutex mu_;  // guards pendingRequests_ and nextID_
  std::map<std::string, PendingRequest> pendingRequests_;
  Clock::duration timeout_ = kConfirmationTimeout;
  tools::ConfirmationPolicy policy_;
  std::unique_ptr<tools::RiskAssessor> assessor_;
  std::shared_ptr<ApprovalGate> gate_;
  long long nextID_ = 0;
};

std::shared_ptr<AsyncConfirmationHandler> NewAsyncConfirmationHandler();

// Runs a registry's tools, asking the handler first.
class ConfirmableToolExecutor {
 public:
  ConfirmableToolExecutor(std::shared_ptr<const tools::Registry> registry,
                          std::shared_ptr<AsyncConfirmationHandler> handler);

  // A rejected call gives Error "user_cancelled", a confirmation nobody answered in time
  // "confirmation timed out after N seconds", another failed confirmation
  // "confirmation_failed"; an approved call gives the registry's result.
  // position: where the call stands among the calls of its model answer, so that the
  // user can refuse the rest of an answer at once. ExecuteStream announces an approval
  // on callback (see RequestConfirmation); Execute has nobody to tell.
  tools::ToolResult Execute(const Context& ctx, const tools::ToolCall& call, int stepNumber,
                            const tools::CallPosition& position = {}) const;
  tools::ToolResult ExecuteStream(const Context& ctx, const tools::ToolCall& call, int stepNumber,
                                  const tools::ToolStreamCallback& callback,
                                  const tools::CallPosition& position = {}) const;

 private:
  // How confirm ended, for the audit trail.
  struct Asked {
    std::string decision;  // one of audit's decisions
    std::string rule;
    bool alwaysThisSession = false;
  };
  // Empty when approved; otherwise the result to return instead of running the tool.
  std::optional<tools::ToolResult> confirm(const Context& ctx, const tools::ToolCall& call,
                                           int stepNumber, const tools::CallPosition& position,
                                           const tools::events::Sink& announce,
                                           Asked* asked = nullptr) const;
  // ---- Approval gate hook: decides before asking, records around running ----
  tools::ToolResult gated(const Context& ctx, const tools::ToolCall& call, int stepNumber,
                          const tools::CallPosition& position, const tools::events::Sink& announce,
                          const std::function<tools::ToolResult()>& runTool) const;

  std::shared_ptr<const tools::Registry> registry_;
  std::shared_ptr<AsyncConfirmationHandler> handler_;
  // The model answer whose remaining calls the user refused.
  mutable std::mutex mu_;
  mutable uint64_t refusedAnswer_ = 0;
};

}  // namespace tovi::agent
