/*
 * Lets tool calls wait for the user's approval and runs them only once approved.
 * AsyncConfirmationHandler keeps a map of waiting requests, keyed by generated ID, each holding a
 * one-answer channel. RequestConfirmation registers a request, announces it and blocks on the
 * channel with a time limit, while Respond, called from elsewhere, delivers the answer into that
 * channel under the same mutex. ConfirmableToolExecutor asks through confirm, or through gated
 * when the handler has a gate, before it calls the registry. It turns refusals, timeouts and
 * failures into ToolResults, and it remembers one model answer whose remaining calls the user
 * refused.
 */
#include "agent/confirmation_handler.h"

#include <fmt/format.h>

namespace tovi::agent {

namespace {

// The Go-style form the timeout text uses: 5m0s, 1m30s, 250ms.
std::string durationText(Clock::duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms < 1000) return fmt::format("{}ms", ms);
  // Example: 90500 ms gives h=0, m=1, s=30, frac=500 and so "1m30.5s"; 3600000 ms gives "1h0m0s",
  // because minutes are printed whenever hours are.
  long long h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, frac = ms % 1000;
  std::string out;
  if (h > 0) out += fmt::format("{}h", h);
  if (h > 0 || m > 0) out += fmt::format("{}m", m);
  out += std::to_string(s);
  if (frac > 0) {
    // Fraction in three digits with trailing zeros dropped: frac 50 gives "050", then "05".
    std::string f = fmt::format("{:03d}", frac);
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out + "s";
}

// What the model reads when nobody answered: the whole seconds where the limit is whole.
std::string timedOutText(Clock::duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // 300000 ms gives "confirmation timed out after 300 seconds"; 90500 ms gives "confirmation timed
  // out after 1m30.5s".
  if (ms % 1000 == 0) return fmt::format("confirmation timed out after {} seconds", ms / 1000);
  return "confirmation timed out after " + durationText(d);
}

}  // namespace

const tovi::Error& errConfirmationTimeout() {
  // Never destroyed: a request may still be timing out while the program exits.
  static const tovi::Error* e = new tovi::Error("confirmation timeout");
  return *e;
}

AsyncConfirmationHandler::AsyncConfirmationHandler()
    : policy_(tools::DefaultConfirmationPolicy()), assessor_(tools::NewRiskAssessor()) {}

std::shared_ptr<AsyncConfirmationHandler> NewAsyncConfirmationHandler() {
  return std::make_shared<AsyncConfirmationHandler>();
}

// The counter, advanced under mu_, keeps two IDs apart even when they carry the same nanosecond
// timestamp.
std::string AsyncConfirmationHandler::generateID() {
  std::lock_guard lock(mu_);
  ++nextID_;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return fmt::format("confirm-{}-{}", ns, nextID_);
}

std::pair<ConfirmationResponse, tovi::Error> AsyncConfirmationHandler::RequestConfirmation(
    const Context& ctx, const tools::ToolCall& call, int stepNumber,
    const tools::CallPosition& position, const tools::events::Sink& announce) {
  tools::RiskAssessment assessment = assessor_->AssessTool(call.Name, call.Parameters);
  // A call the policy lets through returns at once: no ID, no registration and no announcement, so
  // RequestID stays empty.
  if (!policy_.NeedsConfirmation(call.Name, assessment)) {
    ConfirmationResponse approved;
    approved.Approved = true;
    return {approved, {}};
  }

  const std::string id = generateID();
  // False when no gate is set.
  const bool offerSessionApproval = gate_ && gate_->offersSessionApproval(call, assessment);

  // Holds the single answer; Respond puts it there with trySend, so it never blocks on the waiter.
  auto queue = std::make_shared<ResponseQueue>(1);
  {
    std::lock_guard lock(mu_);
    pendingRequests_[id] = PendingRequest{queue, false};
  }
  // Erases the entry on every return path below, including an announce failure and an answered
  // request. It refers to id, which is declared earlier and so outlives it.
  struct Unregister {
    AsyncConfirmationHandler* h;
    const std::string& id;
    ~Unregister() {
      std::lock_guard lock(h->mu_);
      h->pendingRequests_.erase(id);
    }
  } unregister{this, id};

  ConfirmationResponse out;
  out.RequestID = id;
  if (announce) {
    // Registered first, so an answer given the moment the event is seen finds the request.
    tools::events::ApprovalNeeded needed;
    needed.Step = stepNumber;
    needed.RequestID = id;
    needed.Call = call;
    needed.Position = position;
    // assessment is moved here because nothing after this point reads it.
    needed.Assessment = std::make_shared<const tools::RiskAssessment>(std::move(assessment));
    needed.OfferSessionApproval = offerSessionApproval;
    if (tovi::Error err = announce(needed)) {
      out.Error = err;
      return {out, err};
    }
  }

  // The derived context ends at the time limit or when ctx is cancelled; recv then returns empty.
  // cancel releases it as soon as the wait is over.
  Context wait = Context::withTimeout(ctx, timeout_);
  auto answer = queue->recv(wait);
  wait.cancel();
  if (answer) {
    out = std::move(*answer);
    // RequestID is forced to this request's ID whatever the responder filled in. The error
    // returned is the one carried in the answer.
    out.RequestID = id;
    return {out, out.Error};
  }
  {
    // Gone before the dialog hears of it, so a key pressed meanwhile meets no request.
    std::lock_guard lock(mu_);
    pendingRequests_.erase(id);
  }
  if (announce) {
    tools::events::ApprovalWithdrawn withdrawn;
    withdrawn.Step = stepNumber;
    withdrawn.RequestID = id;
    // Only news for a dialog: the wait is over whatever the stream says.
    (void)announce(withdrawn);
  }
  // Tells the caller's cancellation apart from this handler's own time limit: only when ctx itself
  // is done is its error returned.
  if (ctx.done()) {
    out.Error = ctx.err();
    return {out, ctx.err()};
  }
  out.Approved = false;
  out.Error = tovi::Error("confirmation timeout after " + durationText(timeout_));
  // out.Error carries descriptive text, while the returned error is the shared timeout object, so
  // that callers can match it by identity with is().
  return {out, errConfirmationTimeout()};
}

bool AsyncConfirmationHandler::pending(const std::string& requestID) {
  std::lock_guard lock(mu_);
  auto it = pendingRequests_.find(requestID);
  // False both for an unknown ID and for a request already answered but not yet removed by its
  // waiter.
  return it != pendingRequests_.end() && !it->second.answered;
}

tovi::Error AsyncConfirmationHandler::Respond(const std::string& requestID,
                                              const ConfirmationResponse& response) {
  std::lock_guard lock(mu_);
  auto it = pendingRequests_.find(requestID);
  if (it == pendingRequests_.end()) {
    return tovi::Error("no pending request with ID: " + requestID);
  }
  // A second answer, or a failed send, is refused. answered is set only after the answer went into
  // the channel.
  if (it->second.answered || !it->second.queue->trySend(response)) {
    return tovi::Error("response channel full or closed");
  }
  it->second.answered = true;
  return {};
}

ConfirmableToolExecutor::ConfirmableToolExecutor(std::shared_ptr<const tools::Registry> registry,
                                                 std::shared_ptr<AsyncConfirmationHandler> handler)
    : registry_(std::move(registry)), handler_(std::move(handler)) {}

std::optional<tools::ToolResult> ConfirmableToolExecutor::confirm(
    const Context& ctx, const tools::ToolCall& call, int stepNumber,
    const tools::CallPosition& position, const tools::events::Sink& announce, Asked* asked) const {
  Asked ignored;
  if (!asked) asked = &ignored;
  const tools::ToolResult cancelled{"", "Operation cancelled by user", "user_cancelled"};
  const uint64_t answer = position.Answer;
  // Starts as rejected, so the early return below is recorded as a rejection.
  asked->decision = audit::kRejected;
  // An Answer of 0 is never matched against refusedAnswer_ and never stored in it.
  if (answer != 0) {
    std::lock_guard lock(mu_);
    if (refusedAnswer_ == answer) {
      asked->rule = "rest of the answer refused";
      return cancelled;
    }
  }
  // Only ID, Name and Parameters are passed on to the handler.
  tools::ToolCall fresh;
  fresh.ID = call.ID;
  fresh.Name = call.Name;
  fresh.Parameters = call.Parameters;
  auto [response, err] = handler_->RequestConfirmation(ctx, fresh, stepNumber, position, announce);
  // Any error first counts as cancelled; a timeout then overrides this with kTimeout.
  if (err) asked->decision = audit::kCancelled;
  if (is(err, errConfirmationTimeout())) {
    asked->decision = audit::kTimeout;
    // The model learns why, rather than a bare failure it might simply retry.
    std::string why = timedOutText(handler_->Timeout());
    // The Error field here is the text itself, for example "confirmation timed out after 300
    // seconds", not a fixed code.
    return tools::ToolResult{"", "Confirmation failed: " + why, why};
  }
  if (err) {
    return tools::ToolResult{"", "Confirmation failed: " + err.message(), "confirmation_failed"};
  }
  if (!response.Approved) {
    // Remembers this answer so that the check above refuses its later calls without asking. Only
    // one answer is kept, and a later refusal replaces it.
    if (response.RejectRemaining && answer != 0) {
      std::lock_guard lock(mu_);
      refusedAnswer_ = answer;
    }
    return cancelled;
  }
  asked->decision = audit::kApproved;
  asked->alwaysThisSession = response.AlwaysThisSession;
  // Empty tells the caller to run the tool.
  return std::nullopt;
}

tools::ToolResult ConfirmableToolExecutor::Execute(const Context& ctx, const tools::ToolCall& call,
                                                   int stepNumber,
                                                   const tools::CallPosition& position) const {
  if (handler_->gate()) {
    // gated receives the registry call as a lambda and decides whether to run it. Execute passes
    // an empty sink, so no ApprovalNeeded is announced.
    return gated(ctx, call, stepNumber, position, {}, [&] { return registry_->Execute(ctx, call); });
  }
  if (auto refused = confirm(ctx, call, stepNumber, position, {})) return *refused;
  return registry_->Execute(ctx, call);
}

tools::ToolResult ConfirmableToolExecutor::ExecuteStream(
    const Context& ctx, const tools::ToolCall& call, int stepNumber,
    const tools::ToolStreamCallback& callback, const tools::CallPosition& position) const {
  if (handler_->gate()) {
    return gated(ctx, call, stepNumber, position, callback,
                 [&] { return registry_->ExecuteStream(ctx, call, callback); });
  }
  // The stream callback doubles as the sink that hears ApprovalNeeded and ApprovalWithdrawn.
  if (auto refused = confirm(ctx, call, stepNumber, position, callback)) return *refused;
  return registry_->ExecuteStream(ctx, call, callback);
}

}  // namespace tovi::agent
