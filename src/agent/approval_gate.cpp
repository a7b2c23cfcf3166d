/*
 * Decides, before anyone is asked, whether a tool call is denied, runs without a dialog or is put
 * to the user, and writes the audit trail's lines for it. Only execute_command calls meet the
 * rules and the session's allowed commands; every other tool keeps what the confirmation policy
 * said. recordDecision runs before the call and its Recorded is handed to recordResult, so the
 * decision and result lines share one call id and one set of recorded params. newApprovalGate
 * builds the auditor the gate shares and probes the sandbox once.
 */
#include "agent/approval_gate.h"

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "tools/command_scope.h"

namespace tovi::agent {

namespace {

constexpr const char* kCommandTool = "execute_command";
// An old file larger than this is recorded by size only.
constexpr std::streamsize kMaxDigestedFile = 64 * 1024 * 1024;

// Yields "" when the parameters are not an object, the key is absent or its value is not a string,
// so a missing key reads the same as an empty one.
std::string stringParam(const tools::ToolCall& call, const char* key) {
  const auto& p = call.Parameters;
  if (!p.is_object()) return "";
  auto it = p.find(key);
  return it != p.end() && it->is_string() ? it->get<std::string>() : "";
}

// The file a write_file replaces, for its digest in the record.
std::optional<std::string> oldContent(const tools::ToolCall& call) {
  if (call.Name != "write_file") return std::nullopt;
  std::string path = stringParam(call, "file_path");
  // A relative path is resolved by the tool against the shell's directory, which this
  // process does not know; guessing could record the digest of another file.
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // Opening at the end makes tellg the size, so an unreadable or oversized file is dropped before
  // any of it is read; seekg then rewinds for the full read.
  if (!in || in.tellg() > kMaxDigestedFile) return std::nullopt;
  in.seekg(0);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

ApprovalGate::ApprovalGate(ApprovalGateOptions options) : options_(std::move(options)) {}

// The NUL keeps the two parts apart: command "ab" in "c" and command "a" in "bc" would otherwise
// both give "abc".
std::string ApprovalGate::sessionKey(const tools::ToolCall& call) {
  std::string key = stringParam(call, "command");
  key += '\0';
  key += stringParam(call, "work_dir");
  return key;
}

GateDecision ApprovalGate::decide(const tools::ToolCall& call,
                                  const tools::RiskAssessment& assessment,
                                  bool needsConfirmation) const {
  GateDecision out;
  // A deny rule applies even without a sandbox; only the auto-approval below depends on it.
  if (call.Name == kCommandTool) {
    tools::RuleVerdict v =
        tools::judgeCommand(options_.rules, stringParam(call, "command"), assessment.Level);
    if (v.kind == tools::RuleVerdict::Kind::Deny) {
      return {GateDecision::Kind::Denied, v.rule, "denied by rule: " + v.rule};
    }
    // Without a sandbox, or without a trail that records it, nothing runs unasked.
    bool canAuto = !options_.sandbox.empty() && !(options_.auditor && options_.auditor->failed());
    // An allow rule counts only when the policy would ask; a call the policy lets through is
    // reported as NoApprovalNeeded, not as rule-approved.
    if (canAuto && needsConfirmation) {
      if (v.kind == tools::RuleVerdict::Kind::Allow) {
        return {GateDecision::Kind::AutoApproved, v.rule, "auto-approved by rule: " + v.rule};
      }
      std::lock_guard lock(mu_);
      // Critical is checked again here because the stored key carries no risk level, and the same
      // command may be assessed differently on a later call.
      if (assessment.Level < tools::RiskLevel::Critical &&
          sessionAllowed_.count(sessionKey(call))) {
        return {GateDecision::Kind::AutoApproved, "session", kSessionRule};
      }
    }
  }
  // The rule and note stay empty for these two outcomes.
  out.kind = needsConfirmation ? GateDecision::Kind::Ask : GateDecision::Kind::NoApprovalNeeded;
  return out;
}

bool ApprovalGate::offersSessionApproval(const tools::ToolCall& call,
                                         const tools::RiskAssessment& assessment) const {
  return call.Name == kCommandTool && assessment.Level < tools::RiskLevel::Critical &&
         !options_.sandbox.empty();
}

void ApprovalGate::allowForSession(const tools::ToolCall& call,
                                   const tools::RiskAssessment& assessment) {
  // Mirrors decide's conditions except the auditor check, so a key stored while the trail has
  // failed only takes effect if the trail recovers.
  if (!offersSessionApproval(call, assessment)) return;
  std::lock_guard lock(mu_);
  sessionAllowed_.insert(sessionKey(call));
}

audit::Record ApprovalGate::record(const std::string& callId, const json::Json& params,
                                   const tools::ToolCall& call,
                                   const tools::RiskAssessment& assessment,
                                   const std::string& decision, const std::string& rule) const {
  audit::Record r = options_.auditor->newRecord();
  r.callId = callId;
  r.tool = call.Name;
  r.params = params;
  r.risk = tools::String(assessment.Level);
  r.reason = assessment.Reason;
  r.decision = decision;
  r.rule = rule;
  return r;
}

ApprovalGate::Recorded ApprovalGate::recordDecision(const tools::ToolCall& call,
                                                    const tools::RiskAssessment& assessment,
                                                    const std::string& decision,
                                                    const std::string& rule) const {
  std::string id;
  {
    std::lock_guard lock(mu_);
    ++nextCall_;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    // A call without an ID gets "call-<nanoseconds since epoch>-<counter>"; the counter separates
    // two calls stamped in the same nanosecond.
    id = call.ID.empty() ? fmt::format("call-{}-{}", ns, nextCall_) : call.ID;
  }
  // Without an auditor the id is still returned, with empty params and no error.
  if (!options_.auditor) return {id, {}, {}};
  // The old file is read now, before the call runs, so its digest is of the content being
  // replaced.
  json::Json params = audit::recordedParams(call.Name, call.Parameters, oldContent(call));
  Error err = options_.auditor->Write(record(id, params, call, assessment, decision, rule));
  return {id, std::move(params), std::move(err)};
}

void ApprovalGate::recordResult(const Recorded& decided, const tools::ToolCall& call,
                                const tools::RiskAssessment& assessment,
                                const std::string& decision, const std::string& rule,
                                const audit::Outcome& outcome) const {
  if (!options_.auditor) return;
  // Reuses the decision's id and params instead of reading the file again, which by now may hold
  // the new content.
  audit::Record r = record(decided.callId, decided.params, call, assessment, decision, rule);
  r.outcome = outcome;
  // A failure was shown once already; the call itself has run.
  (void)options_.auditor->Write(r);
}

ApprovalGateSetup newApprovalGate(const config::AgentConfig& config) {
  ApprovalGateSetup out;
  audit::AuditorOptions auditOptions;
  auditOptions.path = config.AuditLog;
  auditOptions.maxBytes = config.AuditLogMaxBytes;
  auditOptions.systemLog = config.AuditSyslog.value_or(true);
  // An unset audit_syslog means the system log is used.
  out.auditor = std::make_shared<audit::Auditor>(auditOptions);

  ApprovalGateOptions options;
  options.rules.allow = config.Approvals.Allow;
  options.rules.deny = config.Approvals.Deny;
  options.rules.autoApproveReadOnly = config.Approvals.AutoApproveReadOnly;
  tools::SandboxProbe probe = tools::probeSandbox();
  options.sandbox = probe.program;
  // The probe's reason is kept for the welcome screen; with an empty sandbox decide never
  // auto-approves.
  if (probe.program.empty()) out.sandboxOff = "auto-approval is off: " + probe.why;
  options.auditor = out.auditor;
  out.gate = std::make_shared<ApprovalGate>(std::move(options));
  return out;
}

}  // namespace tovi::agent
