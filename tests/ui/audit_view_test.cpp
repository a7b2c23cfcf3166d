/*
 * Writes a real audit trail to a temporary file, reads it back filtered to this host and checks
 * both the row list and the detail page of one call. Rows come newest first and one per call, even
 * when a call was written twice, and the detail page keeps the record's field order.
 */
#include "ui/audit_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audit/auditor.h"
#include "base/text.h"
#include "support/temp_dir.h"

namespace tovi::ui {
namespace {

using ::testing::HasSubstr;

// Two calls on this host (one ran, one was denied) and one from another host that shares
// the file: the view lists this host's calls, newest first, one row a call.
TEST(AuditView, ThisHostsCallsNewestFirstAndOneWhole) {
  testing::TempDir dir;
  audit::AuditorOptions o;
  o.path = dir.path("audit.jsonl");
  o.systemLog = false;
  audit::Auditor auditor(o);
  // Writes one call's record; a call that ran gets a second write carrying its outcome, and the
  // size check below shows the trail still yields one entry for that call.
  auto write = [&](std::string id, std::string host, std::string cmd, std::string decision,
                   bool ran) {
    audit::Record r = auditor.newRecord();
    r.host = std::move(host);
    r.callId = id;
    r.tool = "execute_command";
    r.params = {{"command", cmd}};
    r.risk = "low";
    r.decision = std::move(decision);
    ASSERT_FALSE(auditor.Write(r));
    if (ran) {
      r.outcome = audit::Outcome{3, 5, 0, ""};
      ASSERT_FALSE(auditor.Write(r));
    }
  };
  const std::string here = audit::thisHost();
  write("c1", here, "df -h", audit::kApproved, true);
  write("c2", "elsewhere", "uptime", audit::kApproved, true);
  write("c3", here, "rm -rf /srv", audit::kDenied, false);

  // Filtering by host drops c2, leaving only c1 and c3.
  auto entries = audit::readTrail(o.path, here);
  ASSERT_EQ(entries.size(), 2u);
  AuditView view;
  view.open(entries, o.path, 100, 40);
  auto lines = text::splitLines(text::stripANSI(view.Render()));
  ASSERT_GE(lines.size(), 4u);
  // c3 was written last, so it is the first row; c1 follows, with its exit status 3 ahead of the
  // tool name.
  EXPECT_THAT(lines[2], HasSubstr("denied"));
  EXPECT_THAT(lines[2], HasSubstr("rm -rf /srv"));
  EXPECT_THAT(lines[3], HasSubstr("approved"));
  EXPECT_THAT(lines[3], HasSubstr("   3  execute_command"));
  EXPECT_THAT(view.Render(), ::testing::Not(HasSubstr("uptime")));

  // Moving down selects c1 in the second row, and enter opens its whole record.
  view.HandleKey("down");
  view.HandleKey("enter");
  std::string whole = text::stripANSI(view.Render());
  EXPECT_THAT(whole, HasSubstr("\"call_id\": \"c1\""));
  EXPECT_THAT(whole, HasSubstr("  exit_status: 3"));
  EXPECT_LT(whole.find("\"time\""), whole.find("\"host\"")) << "fields keep their order";
  // The first esc leaves the detail page and reports nothing; the second asks the caller to close
  // the view.
  EXPECT_EQ(view.HandleKey("esc"), "");
  EXPECT_EQ(view.HandleKey("esc"), "close");
}

}  // namespace
}  // namespace tovi::ui
