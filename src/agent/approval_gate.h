// What happens to a tool call before anyone is asked: approval rules, the commands the
// user allowed for this session, and the audit trail that records every decision and
// result. ConfirmableToolExecutor consults it; without a gate every call is asked about
// as before.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "audit/auditor.h"
#include "config/config.h"
#include "tools/approval_rules.h"
#include "tools/call.h"
#include "tools/risk.h"

namespace tovi::agent {

// The step's note for a command the user allowed with "always in this session".
inline constexpr const char* kSessionRule = "auto-approved (this session)";

struct GateDecision {
  enum class Kind {
    Ask,               // show the dialog
    NoApprovalNeeded,  // the policy lets it run (read-only tools)
    AutoApproved,      // a rule or the session allowed it: it runs in the sandbox
    Denied,            // a deny rule refused it
  };
  Kind kind = Kind::Ask;
  std::string rule;  // what decided, for the record: a rule's pattern, or "session"
  std::string note;  // what the step says: "auto-approved by rule: df *", kSessionRule
};

struct ApprovalGateOptions {
  tools::ApprovalRuleSet rules;
  // The bwrap that runs auto-approved commands; empty: nothing is auto-approved.
  std::string sandbox;
  std::shared_ptr<audit::Auditor> auditor;  // may be null: nothing is recorded
};

class ApprovalGate {
 public:
  explicit ApprovalGate(ApprovalGateOptions options);

  // needsConfirmation: what the confirmation policy says of the call.
  GateDecision decide(const tools::ToolCall& call, const tools::RiskAssessment& assessment,
                      bool needsConfirmation) const;
  // Whether the dialog may offer "always run this exact command in this session".
  bool offersSessionApproval(const tools::ToolCall& call,
                             const tools::RiskAssessment& assessment) const;
  // Later byte-identical calls (same command, same work_dir) run without a dialog.
  void allowForSession(const tools::ToolCall& call, const tools::RiskAssessment& assessment);

  // The conversation the next calls belong to, for their records.
  void setSession(std::string sessionID) {
    if (options_.auditor) options_.auditor->setSession(std::move(sessionID));
  }

  const std::string& sandbox() const { return options_.sandbox; }
  // The trail file; empty when nothing is recorded.
  std::string auditPath() const { return options_.auditor ? options_.auditor->path() : ""; }

  // The decision line; returns the call id that links the result line to it. A failure
  // to write is returned (and shown once by the auditor).
  struct Recorded {
    std::string callId;
    json::Json params;  // as recorded: a file's old digest is taken before the call runs
    tovi::Error err;
  };
  Recorded recordDecision(const tools::ToolCall& call, const tools::RiskAssessment& assessment,
                          const std::string& decision, const std::string& rule) const;
  void recordResult(const Recorded& decided, const tools::ToolCall& call,
                    const tools::RiskAssessment& assessment, const std::string& decision,
                    const std::string& rule, const audit::Outcome& outcome) const;

 private:
  static std::string sessionKey(const tools::ToolCall& call);
  audit::Record record(const std::string& callId, const json::Json& params,
                       const tools::ToolCall& call, const tools::RiskAssessment& assessment,
                       const std::string& decision, const std::string& rule) const;

  ApprovalGateOptions options_;
  mutable std::mutex mu_;
  std::set<std::string> sessionAllowed_;
  mutable unsigned long long nextCall_ = 0;
};

struct ApprovalGateSetup {
  std::shared_ptr<ApprovalGate> gate;
  std::shared_ptr<audit::Auditor> auditor;
  // Why nothing is auto-approved, in one line; empty when the sandbox works.
  std::string sandboxOff;
};

// The gate the configuration asks for: its rules, its audit trail (audit_log,
// audit_log_max_bytes, audit_syslog), and the sandbox, probed once here.
ApprovalGateSetup newApprovalGate(const config::AgentConfig& config);

}  // namespace tovi::agent
