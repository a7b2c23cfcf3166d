/*
 * Checks how judgeCommand turns a command line, an allow/deny rule set and a risk level into an
 * Allow, Deny or Ask verdict plus the rule text that decided it, and how ruleMatches compares one
 * pattern with one command. The table shows that a line is split into parts and every part must
 * match an allow rule for Allow. One denied part anywhere, even inside a substitution or a wrapper
 * such as sudo, xargs or sh -c, refuses the whole line. The built-in read-only list takes part
 * only once autoApproveReadOnly is set.
 */
#include "tools/approval_rules.h"

#include <gtest/gtest.h>

namespace tovi::tools {
namespace {

using Kind = RuleVerdict::Kind;

TEST(ApprovalRules, EveryPartMustBeAllowedAndAnyDeniedPartRefusesTheLine) {
  ApprovalRuleSet rules;
  // A pattern ending in " *" also matches the bare command, as the "df" case shows, but not a
  // longer word such as "dfx".
  rules.allow = {"systemctl status *", "journalctl -u *", "df *"};
  rules.deny = {"rm *"};
  struct Case {
    std::string command;
    RiskLevel risk;
    Kind kind;
    std::string rule;
  };
  // The expected rule lists each part's matching allow rule in the order the parts appear, joined
  // by ", ", and stays empty for Ask.
  const Case cases[] = {
      {"systemctl status nginx", RiskLevel::Low, Kind::Allow, "systemctl status *"},
      {"df", RiskLevel::None, Kind::Allow, "df *"},
      {"(df -h 2>/dev/null) && journalctl -u nginx 2>&1", RiskLevel::Low, Kind::Allow,
       "df *, journalctl -u *"},
      // One allowed part does not carry the others.
      {"journalctl -u nginx | tail -5", RiskLevel::Low, Kind::Ask, ""},
      {"systemctl status nginx; systemctl stop nginx", RiskLevel::Medium, Kind::Ask, ""},
      {"systemctl status nginx; systemctl stop nginx", RiskLevel::Low, Kind::Ask, ""},
      {"df -h $(cat /etc/hostname)", RiskLevel::Low, Kind::Ask, ""},
      // Writing, expansions, assignments, loops and a higher risk all need a person.
      {"df -h > /tmp/report", RiskLevel::Low, Kind::Ask, ""},
      {"df $HOME", RiskLevel::Low, Kind::Ask, ""},
      {"PATH=/tmp/x df", RiskLevel::Low, Kind::Ask, ""},
      {"for d in /; do df $d; done", RiskLevel::Low, Kind::Ask, ""},
      {"df -h", RiskLevel::Medium, Kind::Ask, ""},
      {"dfx", RiskLevel::Low, Kind::Ask, ""},
      // Deny looks into every part, through wrappers, paths and command strings.
      {"systemctl status $(rm -rf /srv/x)", RiskLevel::Low, Kind::Deny, "rm *"},
      {"df -h; sudo -n /bin/rm -rf /var/tmp/x", RiskLevel::Critical, Kind::Deny, "rm *"},
      {"find /tmp | xargs rm -f", RiskLevel::High, Kind::Deny, "rm *"},
      {"sh -c 'echo hi && rm x'", RiskLevel::Medium, Kind::Deny, "rm *"},
      {"echo rm me", RiskLevel::None, Kind::Ask, ""},
  };
  for (const auto& c : cases) {
    // Risk counts along with the rules: the same allowed "df -h" is Allow at Low but Ask at
    // Medium.
    RuleVerdict v = judgeCommand(rules, c.command, c.risk);
    EXPECT_EQ(v.kind, c.kind) << c.command;
    EXPECT_EQ(v.rule, c.rule) << c.command;
  }
}

TEST(ApprovalRules, ReadOnlyListOnlyWhenEnabled) {
  ApprovalRuleSet rules;
  // A default rule set allows nothing, so even plainly read-only commands come back as Ask.
  EXPECT_EQ(judgeCommand(rules, "uptime && free -m", RiskLevel::Low).kind, Kind::Ask);
  rules.autoApproveReadOnly = true;
  RuleVerdict v = judgeCommand(rules, "uptime && free -m", RiskLevel::Low);
  EXPECT_EQ(v.kind, Kind::Allow);
  // Each read-only part is named with a "read-only: " prefix, and one part outside the list, such
  // as reboot, sends the line back to Ask.
  EXPECT_EQ(v.rule, "read-only: uptime *, read-only: free *");
  EXPECT_EQ(judgeCommand(rules, "uptime && reboot", RiskLevel::Low).kind, Kind::Ask);
}

TEST(ApprovalRules, PatternMatching) {
  EXPECT_TRUE(ruleMatches("df *", "df"));
  EXPECT_TRUE(ruleMatches("df *", "df -h /"));
  EXPECT_FALSE(ruleMatches("df *", "dfx"));
  // ? stands for exactly one character, and a trailing * takes the rest, spaces included.
  EXPECT_TRUE(ruleMatches("journalctl -u ?ginx*", "journalctl -u nginx --since today"));
  EXPECT_FALSE(ruleMatches("systemctl status *", "systemctl stop nginx"));
  EXPECT_TRUE(ruleMatches("uptime", "uptime"));
  // Without a wildcard the pattern must equal the whole command, so any extra argument fails.
  EXPECT_FALSE(ruleMatches("uptime", "uptime -p"));
}

}  // namespace
}  // namespace tovi::tools
