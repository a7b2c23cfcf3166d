// How risky a tool call is, judged by what it would do: a command line is parsed the way the
// shell runs it and each part judged; file tools are judged by the resolved paths they touch.
// Also whether the user must approve the call.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "tools/registry.h"

namespace tovi::tools {

enum class RiskLevel : int { None = 0, Low = 1, Medium = 2, High = 3, Critical = 4 };

// "none", "low", "medium", "high", "critical"; "unknown" for any other value.
std::string String(RiskLevel level);

struct RiskAssessment {
  RiskLevel Level = RiskLevel::None;
  std::string Reason;
  json::Json Details;  // an object, or null when absent
  std::vector<std::string> Suggestions;
};

class RiskAssessor {
 public:
  RiskAssessor();
  ~RiskAssessor();
  RiskAssessor(const RiskAssessor&) = delete;
  RiskAssessor& operator=(const RiskAssessor&) = delete;

  // Never fails: a call it cannot make sense of is rated, not refused. The reason names the
  // part of the call that decided the level.
  RiskAssessment AssessTool(const std::string& toolName, const Params& params) const;

 private:
  RiskAssessment assessRead(const std::string& toolName, const Params& params) const;
  RiskAssessment assessWrite(const Params& params) const;
  RiskAssessment assessEdit(const Params& params) const;
  RiskAssessment assessCommand(const Params& params) const;
};

std::unique_ptr<RiskAssessor> NewRiskAssessor();

// Filled once while the confirmation handler is installed; read-only afterwards.
struct ConfirmationPolicy {
  RiskLevel Threshold = RiskLevel::None;
  std::set<std::string> AlwaysAllowTools;
  std::set<std::string> AlwaysConfirmTools;
  std::set<std::string> SubAgentTools;

  bool NeedsConfirmation(const std::string& toolName, const RiskAssessment& assessment) const;
  void AddSubAgentTool(const std::string& name);
};

ConfirmationPolicy DefaultConfirmationPolicy();

}  // namespace tovi::tools
