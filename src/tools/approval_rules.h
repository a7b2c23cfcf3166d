// Allow and deny rules for command lines: a line runs without a dialog only when every
// simple command in it matches an allow rule, and is refused when any of them matches a
// deny rule. Rules are shell-style patterns over the command's words ("systemctl status *").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/risk.h"

namespace tovi::tools {

struct ApprovalRuleSet {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  // Commands on the built-in read-only list count as allowed.
  bool autoApproveReadOnly = false;
};

struct RuleVerdict {
  enum class Kind { Ask, Allow, Deny };
  Kind kind = Kind::Ask;
  // The rule that decided: the deny pattern, or the allow patterns that matched.
  std::string rule;
};

// risk: the level the risk assessment gave the whole line; above low it is never allowed.
RuleVerdict judgeCommand(const ApprovalRuleSet& rules, const std::string& command, RiskLevel risk);

// '*' matches any run of characters, '?' one; a pattern ending in " *" also matches the
// command without arguments ("df *" matches "df").
bool ruleMatches(std::string_view pattern, std::string_view command);

// The commands auto_approve_read_only lets through.
const std::vector<std::string>& readOnlyCommands();

}  // namespace tovi::tools
