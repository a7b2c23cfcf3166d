// The approval gate's side of ConfirmableToolExecutor: rules and session approvals decide
// before anyone is asked, and the audit trail gets the decision before the tool runs and
// the result after it.
#include <chrono>

#include "agent/confirmation_handler.h"
#include "audit/sha256.h"
#include "tools/command_scope.h"

namespace tovi::agent {

namespace {

// What the step and the model see of an auto-approved call: the rule first, then the
// output or the failure.
void addNote(tools::ToolResult& r, const std::string& note) {
  std::string& text = r.Error.empty() ? r.Content : r.Error;
  text = note + "\n" + text;
}

}  // namespace

tools::ToolResult ConfirmableToolExecutor::gated(
    const Context& ctx, const tools::ToolCall& call, int stepNumber,
    const tools::CallPosition& position, const tools::events::Sink& announce,
    const std::function<tools::ToolResult()>& runTool) const {
  ApprovalGate& gate = *handler_->gate();
  tools::RiskAssessment assessment = handler_->assess(call);
  GateDecision d =
      gate.decide(call, assessment, handler_->policy().NeedsConfirmation(call.Name, assessment));

  if (d.kind == GateDecision::Kind::Denied) {
    (void)gate.recordDecision(call, assessment, audit::kDenied, d.rule);
    return tools::ToolResult{"", "", d.note};
  }

  std::string decision = audit::kApproved;
  std::string rule;
  std::string sandbox;
  ApprovalGate::Recorded decided;
  bool ask = d.kind == GateDecision::Kind::Ask;
  if (!ask) {
    bool automatic = d.kind == GateDecision::Kind::AutoApproved;
    decision = audit::kAutoApproved;
    rule = automatic ? d.rule : "no approval needed";
    decided = gate.recordDecision(call, assessment, decision, rule);
    // An auto-approval nobody can read back afterwards is not given: the user decides.
    if (decided.err && automatic) {
      ask = true;
    } else if (automatic) {
      sandbox = gate.sandbox();
    } else {
      rule.clear();
    }
  }
  if (ask) {
    Asked asked;
    auto refused = confirm(ctx, call, stepNumber, position, announce, &asked);
    decision = asked.decision;
    rule = asked.rule;
    decided = gate.recordDecision(call, assessment, decision, rule);
    if (refused) return *refused;
    if (asked.alwaysThisSession) gate.allowForSession(call, assessment);
  }

  auto start = std::chrono::steady_clock::now();
  tools::CommandScope scope(sandbox);
  tools::ToolResult result = runTool();
  audit::Outcome outcome;
  outcome.exitStatus = scope.exitStatus();
  outcome.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
  const std::string& output = result.Error.empty() ? result.Content : result.Error;
  outcome.outputBytes = output.size();
  outcome.outputSha256 = audit::sha256Hex(output);
  gate.recordResult(decided, call, assessment, decision, rule, outcome);
  if (!sandbox.empty()) addNote(result, d.note);
  return result;
}

}  // namespace tovi::agent
