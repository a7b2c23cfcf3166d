#include "agent/confirmation_handler.h"

#include <fmt/format.h>

namespace tovi::agent {

namespace {

// The Go-style form the timeout text uses: 5m0s, 1m30s, 250ms.
std::string durationText(Clock::duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms < 1000) return fmt::format("{}ms", ms);
  long long h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, frac = ms % 1000;
  std::string out;
  if (h > 0) out += fmt::format("{}h", h);
  if (h > 0 || m > 0) out += fmt::format("{}m", m);
  out += std::to_string(s);
  if (frac > 0) {
    std::string f = fmt::format("{:03d}", frac);
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out + "s";
}

// What the model reads when nobody answered: the whole seconds where the limit is whole.
std::string timedOutText(Clock::duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms % 1000 == 0) return fmt::format("confirmation timed out after {} seconds", ms / 1000);
  return "confirmation timed out after " + durationText(d);
}

}  // namespace

const tovi::Error& ErrConfirmationTimeout() {
  // Never destroyed: a request may still be timing out while the program exits.
  static const tovi::Error* e = new tovi::Error("confirmation timeout");
  return *e;
}

AsyncConfirmationHandler::AsyncConfirmationHandler(ConfirmationCallback callback)
    : callback_(std::move(callback)),
      policy_(tools::DefaultConfirmationPolicy()),
      assessor_(tools::NewRiskAssessor()) {}

AsyncConfirmationHandler::~AsyncConfirmationHandler() {
  callbackThreads_.joinAll();
}

std::shared_ptr<AsyncConfirmationHandler> NewAsyncConfirmationHandler(
    ConfirmationCallback callback) {
  return std::make_shared<AsyncConfirmationHandler>(std::move(callback));
}

std::string AsyncConfirmationHandler::generateID() {
  std::lock_guard lock(mu_);
  ++nextID_;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return fmt::format("confirm-{}-{}", ns, nextID_);
}

void AsyncConfirmationHandler::announce(const ConfirmationRequest& request) {
  callbackThreads_.start([cb = callback_, request] { (void)cb(request); });
}

std::pair<ConfirmationResponse, tovi::Error> AsyncConfirmationHandler::RequestConfirmation(
    const Context& ctx, const tools::ToolCall& call, int stepNumber,
    const tools::CallPosition& position) {
  tools::RiskAssessment assessment = assessor_->AssessTool(call.Name, call.Parameters);
  if (!policy_.NeedsConfirmation(call.Name, assessment)) {
    ConfirmationResponse approved;
    approved.Approved = true;
    return {approved, {}};
  }

  ConfirmationRequest request;
  request.ID = generateID();
  request.ToolName = call.Name;
  request.ToolCall = std::make_shared<const tools::ToolCall>(call);
  request.Assessment = std::move(assessment);
  request.StepNumber = stepNumber;
  request.Timestamp = std::chrono::system_clock::now();
  request.Position = position;
  request.OfferSessionApproval = gate_ && gate_->OffersSessionApproval(call, request.Assessment);
  const std::string id = request.ID;

  auto queue = std::make_shared<ResponseQueue>(1);
  {
    std::lock_guard lock(mu_);
    pendingRequests_[id] = pending{queue, false};
  }
  struct Unregister {
    AsyncConfirmationHandler* h;
    const std::string& id;
    ~Unregister() {
      std::lock_guard lock(h->mu_);
      h->pendingRequests_.erase(id);
    }
  } unregister{this, id};

  if (callback_) announce(request);

  Context wait = Context::withTimeout(ctx, timeout_);
  auto answer = queue->recv(wait);
  wait.cancel();
  ConfirmationResponse out;
  if (answer) {
    out = std::move(*answer);
    out.RequestID = id;
    return {out, out.Error};
  }
  out.RequestID = id;
  {
    // Gone before the dialog hears of it, so a key pressed meanwhile meets no request.
    std::lock_guard lock(mu_);
    pendingRequests_.erase(id);
  }
  if (withdrawn_) withdrawn_(id);
  if (ctx.done()) {
    out.Error = ctx.err();
    return {out, ctx.err()};
  }
  out.Approved = false;
  out.Error = tovi::Error("confirmation timeout after " + durationText(timeout_));
  return {out, ErrConfirmationTimeout()};
}

bool AsyncConfirmationHandler::Pending(const std::string& requestID) {
  std::lock_guard lock(mu_);
  auto it = pendingRequests_.find(requestID);
  return it != pendingRequests_.end() && !it->second.answered;
}

tovi::Error AsyncConfirmationHandler::Respond(const std::string& requestID,
                                              const ConfirmationResponse& response) {
  std::lock_guard lock(mu_);
  auto it = pendingRequests_.find(requestID);
  if (it == pendingRequests_.end()) {
    return tovi::Error("no pending request with ID: " + requestID);
  }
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
    const tools::CallPosition& position, Asked* asked) const {
  Asked ignored;
  if (!asked) asked = &ignored;
  const tools::ToolResult cancelled{"", "Operation cancelled by user", "user_cancelled"};
  const uint64_t answer = position.Answer;
  asked->decision = audit::kRejected;
  if (answer != 0) {
    std::lock_guard lock(mu_);
    if (refusedAnswer_ == answer) {
      asked->rule = "rest of the answer refused";
      return cancelled;
    }
  }
  tools::ToolCall fresh;
  fresh.ID = call.ID;
  fresh.Name = call.Name;
  fresh.Parameters = call.Parameters;
  auto [response, err] = handler_->RequestConfirmation(ctx, fresh, stepNumber, position);
  if (err) asked->decision = audit::kCancelled;
  if (is(err, ErrConfirmationTimeout())) {
    asked->decision = audit::kTimeout;
    // The model learns why, rather than a bare failure it might simply retry.
    std::string why = timedOutText(handler_->Timeout());
    return tools::ToolResult{"", "Confirmation failed: " + why, why};
  }
  if (err) {
    return tools::ToolResult{"", "Confirmation failed: " + err.message(), "confirmation_failed"};
  }
  if (!response.Approved) {
    if (response.RejectRemaining && answer != 0) {
      std::lock_guard lock(mu_);
      refusedAnswer_ = answer;
    }
    return cancelled;
  }
  asked->decision = audit::kApproved;
  asked->alwaysThisSession = response.AlwaysThisSession;
  return std::nullopt;
}

tools::ToolResult ConfirmableToolExecutor::Execute(const Context& ctx, const tools::ToolCall& call,
                                                   int stepNumber,
                                                   const tools::CallPosition& position) const {
  if (handler_->Gate()) {
    return gated(ctx, call, stepNumber, position, [&] { return registry_->Execute(ctx, call); });
  }
  if (auto refused = confirm(ctx, call, stepNumber, position)) return *refused;
  return registry_->Execute(ctx, call);
}

tools::ToolResult ConfirmableToolExecutor::ExecuteStream(
    const Context& ctx, const tools::ToolCall& call, int stepNumber,
    const tools::ToolStreamCallback& callback, const tools::CallPosition& position) const {
  if (handler_->Gate()) {
    return gated(ctx, call, stepNumber, position,
                 [&] { return registry_->ExecuteStream(ctx, call, callback); });
  }
  if (auto refused = confirm(ctx, call, stepNumber, position)) return *refused;
  return registry_->ExecuteStream(ctx, call, callback);
}

}  // namespace tovi::agent
