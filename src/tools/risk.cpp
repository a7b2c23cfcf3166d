#include "tools/risk.h"

#include <algorithm>
#include <cctype>

#include <re2/re2.h>

namespace tovi::tools {
namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The first key that holds a text; values of other types count as absent.
std::string getStringParam(const Params& params, std::initializer_list<const char*> keys) {
  if (!params.is_object()) return "";
  for (const char* key : keys) {
    auto it = params.find(key);
    if (it != params.end() && it->is_string()) return it->get<std::string>();
  }
  return "";
}

bool startsWithAny(const std::string& s, std::initializer_list<const char*> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](const char* p) { return s.rfind(p, 0) == 0; });
}

std::vector<std::string> fields(const std::string& s) {
  std::vector<std::string> out;
  size_t pos = 0;
  while ((pos = s.find_first_not_of(" \t\n\r\f\v", pos)) != std::string::npos) {
    size_t end = s.find_first_of(" \t\n\r\f\v", pos);
    out.push_back(s.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

}  // namespace

std::string String(RiskLevel level) {
  switch (level) {
    case RiskLevel::None:
      return "none";
    case RiskLevel::Low:
      return "low";
    case RiskLevel::Medium:
      return "medium";
    case RiskLevel::High:
      return "high";
    case RiskLevel::Critical:
      return "critical";
  }
  return "unknown";
}

RiskAssessor::RiskAssessor()
    : dangerousCommands_{"rm",           "rmdir",     "mv",       "cp",       "chmod",
                         "chown",        "chgrp",     "kill",     "killall",  "pkill",
                         "shutdown",     "reboot",    "halt",     "poweroff", "mkfs",
                         "fdisk",        "parted",    "dd",       "iptables", "ip6tables",
                         "firewall-cmd", "systemctl", "service",  "useradd",  "userdel",
                         "usermod",      "passwd",    "groupadd", "groupdel", "groupmod",
                         "crontab"},
      criticalCommands_{"rm -rf",  "rm -r",         "rm -fr",     "sudo rm", "sudo mv",
                        "sudo dd", ":(){ :|:& };:", "> /dev/sda", "mkfs.",   "dd if="},
      sensitivePaths_{"/etc/passwd", "/etc/shadow",    "/etc/sudoers", "/etc/ssh/",  "/root/",
                      "~/.ssh/",     "/boot/",         "/sys/",        "/proc/",     "/var/log/",
                      "/var/run/",   ".env",           ".git/config",  ".gitconfig", "id_rsa",
                      "id_ed25519",  "authorized_keys"} {
  RE2::Options opts;
  opts.set_log_errors(false);
  for (const char* source :
       {R"(rm\s+(-[rRf]+\s+)*[/~])", R"(>\s*/dev/)", R"(\|\s*sh)", R"(curl.*\|\s*(ba)?sh)",
        R"(wget.*\|\s*(ba)?sh)", R"(chmod\s+[0-7]*7[0-7]*)", R"(sudo\s+su)", R"(eval\s+)",
        R"(\$\([^)]*\))"}) {
    dangerousPatterns_.push_back(std::make_unique<RE2>(source, opts));
  }
}

RiskAssessor::~RiskAssessor() = default;

std::unique_ptr<RiskAssessor> NewRiskAssessor() {
  return std::make_unique<RiskAssessor>();
}

std::string RiskAssessor::sensitiveMatch(const std::string& path) const {
  for (const auto& s : sensitivePaths_) {
    if (path.find(s) != std::string::npos) return s;
  }
  return "";
}

RiskAssessment RiskAssessor::AssessTool(const std::string& toolName, const Params& params) const {
  static const std::set<std::string> reads = {"read_file", "search_text",  "read_many_files",
                                              "glob",      "search_files", "list_directory"};
  if (reads.count(toolName)) return assessRead(params);
  if (toolName == "write_file") return assessWrite(params);
  if (toolName == "smart_edit") return assessEdit(params);
  if (toolName == "execute_command") return assessCommand(params);
  return RiskAssessment{RiskLevel::Medium, "Unknown tool type", nullptr, {}};
}

RiskAssessment RiskAssessor::assessRead(const Params& params) const {
  std::string path = getStringParam(params, {"file_path", "path", "directory"});
  std::string match = sensitiveMatch(path);
  if (!match.empty()) {
    return RiskAssessment{RiskLevel::Low,
                          "Reading sensitive file/directory",
                          {{"path", path}, {"sensitive_match", match}},
                          {}};
  }
  return RiskAssessment{RiskLevel::None, "Read-only operation", nullptr, {}};
}

RiskAssessment RiskAssessor::assessWrite(const Params& params) const {
  std::string path = getStringParam(params, {"file_path", "path"});
  size_t size = 0;
  if (params.is_object()) {
    auto it = params.find("content");
    if (it != params.end() && it->is_string()) size = it->get_ref<const std::string&>().size();
  }
  RiskAssessment a;
  a.Details = {{"path", path}};
  std::string match = sensitiveMatch(path);
  if (!match.empty()) {
    a.Level = RiskLevel::High;
    a.Reason = "Writing to sensitive file";
    a.Details["sensitive_match"] = match;
  } else if (startsWithAny(path, {"/etc/", "/usr/", "/bin/", "/sbin/"})) {
    a.Level = RiskLevel::Critical;
    a.Reason = "Writing to system directory";
  } else {
    a.Level = RiskLevel::Medium;
    a.Reason = "File write operation";
    if (size > 100000) a.Suggestions = {"Large file content (>100KB)"};
  }
  return a;
}

RiskAssessment RiskAssessor::assessEdit(const Params& params) const {
  std::string path = getStringParam(params, {"file_path", "path"});
  RiskAssessment a;
  a.Details = {{"path", path}};
  std::string match = sensitiveMatch(path);
  if (!match.empty()) {
    a.Level = RiskLevel::High;
    a.Reason = "Editing sensitive file";
    a.Details["sensitive_match"] = match;
  } else if (startsWithAny(path, {"/etc/", "/usr/"})) {
    a.Level = RiskLevel::High;
    a.Reason = "Editing system file";
  } else {
    a.Level = RiskLevel::Medium;
    a.Reason = "File edit operation";
  }
  return a;
}

RiskAssessment RiskAssessor::assessCommand(const Params& params) const {
  std::string command = getStringParam(params, {"command"});
  std::string workDir = getStringParam(params, {"work_dir"});
  RiskAssessment a;
  a.Details = {{"command", command}, {"work_dir", workDir}};

  std::string lowered = lower(command);
  for (const auto& critical : criticalCommands_) {
    if (lowered.find(lower(critical)) != std::string::npos) {
      a.Level = RiskLevel::Critical;
      a.Reason = "Critical/destructive command detected";
      a.Details["matched_pattern"] = critical;
      a.Suggestions = {"This command could cause irreversible damage"};
      return a;
    }
  }
  for (const auto& re : dangerousPatterns_) {
    if (RE2::PartialMatch(command, *re)) {
      a.Level = RiskLevel::High;
      a.Reason = "Potentially dangerous command pattern";
      a.Details["matched_pattern"] = re->pattern();
      return a;
    }
  }

  a.Level = RiskLevel::Medium;
  a.Reason = "Shell command execution";
  std::vector<std::string> words = fields(command);
  std::string examined = words.empty() ? "" : words[0];
  if (examined == "sudo" && words.size() > 1) {
    examined = words[1];
    a.Level = RiskLevel::High;
    a.Reason = "Command requires elevated privileges (sudo)";
  }
  if (std::find(dangerousCommands_.begin(), dangerousCommands_.end(), examined) !=
      dangerousCommands_.end()) {
    a.Level = RiskLevel::High;
    a.Reason = "Potentially dangerous command";
    a.Details["dangerous_command"] = examined;
    return a;
  }
  if (command.find('|') != std::string::npos) a.Suggestions = {"Command uses pipes"};
  if (command.find('>') != std::string::npos) {
    a.Level = RiskLevel::High;
    a.Reason = "Command redirects output to file";
  }
  return a;
}

bool ConfirmationPolicy::NeedsConfirmation(const std::string& toolName,
                                           const RiskAssessment& assessment) const {
  if (SubAgentTools.count(toolName)) return false;
  if (AlwaysAllowTools.count(toolName)) return false;
  if (AlwaysConfirmTools.count(toolName)) return true;
  return static_cast<int>(assessment.Level) >= static_cast<int>(Threshold);
}

void ConfirmationPolicy::AddSubAgentTool(const std::string& name) {
  SubAgentTools.insert(name);
}

ConfirmationPolicy DefaultConfirmationPolicy() {
  ConfirmationPolicy p;
  p.Threshold = RiskLevel::None;
  p.AlwaysConfirmTools = {"read_file",  "write_file", "execute_command", "search_text",
                          "find_files", "smart_edit", "read_many_files"};
  return p;
}

}  // namespace tovi::tools
