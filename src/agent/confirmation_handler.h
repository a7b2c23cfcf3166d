// Tool calls that need the user's approval wait here: the handler assesses the call,
// announces it through a callback on a thread of its own, and blocks the calling task
// until Respond answers it, the time limit passes or the request is cancelled.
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
#include <thread>
#include <utility>
#include <vector>

#include "base/background.h"
#include "base/channel.h"
#include "base/context.h"
#include "base/error.h"
#include "agent/approval_gate.h"
#include "tools/registry.h"
#include "tools/risk.h"

namespace tovi::agent {

struct ConfirmationRequest {
  std::string ID;  // "confirm-<unix nanoseconds>-<counter>"
  std::string ToolName;
  std::shared_ptr<const tools::ToolCall> ToolCall;
  tools::RiskAssessment Assessment;
  int StepNumber = 0;
  std::chrono::system_clock::time_point Timestamp;
  tools::CallPosition Position;  // among the calls of the same model answer
  // The dialog may offer "always run this exact command in this session".
  bool OfferSessionApproval = false;
};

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

// Told when a request stops waiting without an answer (its time ran out or its request was
// cancelled), so that a dialog showing it can close. Runs on the waiting thread.
using ConfirmationWithdrawnCallback = std::function<void(const std::string& requestID)>;

// The error RequestConfirmation returns when nobody answered in time ("confirmation
// timeout"); compared by identity.
const tovi::Error& ErrConfirmationTimeout();

// Announces a request; its result is ignored (answers come only through Respond).
// It runs on a thread of its own and must return; it must not touch interface state.
using ConfirmationCallback = std::function<ConfirmationResponse(const ConfirmationRequest&)>;

inline constexpr std::chrono::seconds kConfirmationTimeout{300};

class AsyncConfirmationHandler {
 public:
  explicit AsyncConfirmationHandler(ConfirmationCallback callback);
  // Waits for callback threads that are still running.
  ~AsyncConfirmationHandler();
  AsyncConfirmationHandler(const AsyncConfirmationHandler&) = delete;
  AsyncConfirmationHandler& operator=(const AsyncConfirmationHandler&) = delete;

  // The response and the error the caller sees: approved with no error when no approval
  // is needed; otherwise the user's answer, or a timeout or cancellation failure.
  std::pair<ConfirmationResponse, tovi::Error> RequestConfirmation(
      const Context& ctx, const tools::ToolCall& call, int stepNumber,
      const tools::CallPosition& position = {});
  // Never waits: fails for an unknown request and for a second answer.
  tovi::Error Respond(const std::string& requestID, const ConfirmationResponse& response);
  // Whether the request still waits for an answer.
  bool Pending(const std::string& requestID);
  // Set before any request.
  void SetWithdrawnCallback(ConfirmationWithdrawnCallback callback) {
    withdrawn_ = std::move(callback);
  }
  Clock::duration Timeout() const { return timeout_; }

  // Written while the handler is installed, before any request; read-only afterwards.
  tools::ConfirmationPolicy& Policy() { return policy_; }
  // For tests; set before any request.
  void SetTimeout(Clock::duration timeout) { timeout_ = timeout; }

  // Rules, session approvals and the audit trail; set before any request. Without a gate
  // every call that needs approval is asked about and nothing is recorded.
  void SetGate(std::shared_ptr<ApprovalGate> gate) { gate_ = std::move(gate); }
  const std::shared_ptr<ApprovalGate>& Gate() const { return gate_; }
  tools::RiskAssessment Assess(const tools::ToolCall& call) const {
    return assessor_->AssessTool(call.Name, call.Parameters);
  }

 private:
  using ResponseQueue = Channel<ConfirmationResponse>;
  // A request waiting for its answer. Once answered, further answers are refused until
  // the waiter removes the entry, so no answer is silently dropped in between.
  struct pending {
    std::shared_ptr<ResponseQueue> queue;
    bool answered = false;
  };

  std::string generateID();
  void announce(const ConfirmationRequest& request);

  std::mutex mu_;  // guards pendingRequests_ and nextID_
  std::map<std::string, pending> pendingRequests_;
  ConfirmationCallback callback_;
  ConfirmationWithdrawnCallback withdrawn_;
  Clock::duration timeout_ = kConfirmationTimeout;
  tools::ConfirmationPolicy policy_;
  std::unique_ptr<tools::RiskAssessor> assessor_;
  std::shared_ptr<ApprovalGate> gate_;
  long long nextID_ = 0;
  // Each announcement's thread; ended ones are joined on the next request instead of
  // piling up.
  BackgroundTasks callbackThreads_;
};

std::shared_ptr<AsyncConfirmationHandler> NewAsyncConfirmationHandler(
    ConfirmationCallback callback);

// Runs a registry's tools, asking the handler first.
class ConfirmableToolExecutor {
 public:
  ConfirmableToolExecutor(std::shared_ptr<const tools::Registry> registry,
                          std::shared_ptr<AsyncConfirmationHandler> handler);

  // A rejected call gives Error "user_cancelled", a confirmation nobody answered in time
  // "confirmation timed out after N seconds", another failed confirmation
  // "confirmation_failed"; an approved call gives the registry's result.
  // position: where the call stands among the calls of its model answer, so that the
  // user can refuse the rest of an answer at once.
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
                                           Asked* asked = nullptr) const;
  // ---- Approval gate hook: decides before asking, records around running ----
  tools::ToolResult gated(const Context& ctx, const tools::ToolCall& call, int stepNumber,
                          const tools::CallPosition& position,
                          const std::function<tools::ToolResult()>& runTool) const;

  std::shared_ptr<const tools::Registry> registry_;
  std::shared_ptr<AsyncConfirmationHandler> handler_;
  // The model answer whose remaining calls the user refused.
  mutable std::mutex mu_;
  mutable uint64_t refusedAnswer_ = 0;
};

}  // namespace tovi::agent
