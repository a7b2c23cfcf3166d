/*
 * Rates a tool call by risk. AssessTool chooses a path by tool name: reads are judged by the
 * resolved paths and patterns they touch, writes and edits by the resolved target, and commands
 * through the shared command-line rules. The level and the reason's leading part are logged.
 * ConfirmationPolicy then decides from the tool name and the level whether the user must approve.
 * The default policy confirms every listed file and command tool at any level.
 */
#include "tools/risk.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "tools/log.h"
#include "tools/risk_rules.h"

namespace tovi::tools {
namespace {

// The first key that holds a text; values of other types count as absent.
std::string getStringParam(const Params& params, std::initializer_list<const char*> keys) {
  // A non-object yields the empty string, which callers treat as no path.
  if (!params.is_object()) return "";
  for (const char* key : keys) {
    auto it = params.find(key);
    if (it != params.end() && it->is_string()) return it->get<std::string>();
  }
  return "";
}

// Every text under the keys, whether each holds one text or a list of them.
std::vector<std::string> getStringsParam(const Params& params,
                                         std::initializer_list<const char*> keys) {
  std::vector<std::string> out;
  if (!params.is_object()) return out;
  for (const char* key : keys) {
    auto it = params.find(key);
    if (it == params.end()) continue;
    if (it->is_string()) out.push_back(it->get<std::string>());
    if (it->is_array()) {
      for (const auto& v : *it) {
        if (v.is_string()) out.push_back(v.get<std::string>());
      }
    }
  }
  return out;
}

// rfind starting at position 0 can only match at index 0, so this is a prefix test.
bool startsWithAny(const std::string& s, std::initializer_list<const char*> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](const char* p) { return s.rfind(p, 0) == 0; });
}

// Places whose reading or changing deserves a note, though they hold no secret themselves.
constexpr const char* kSensitivePaths[] = {
    "/etc/passwd", "/etc/shadow", "/etc/sudoers", "/etc/ssh/", "/root/",   "~/.ssh/",
    "/boot/",      "/sys/",       "/proc/",       "/var/log/", "/var/run/", ".env",
    ".git/config", ".gitconfig",  "id_rsa",       "id_ed25519", "authorized_keys"};

// Both the given and the resolved path are searched by substring, so "~/.ssh/" is caught as typed
// and ".env" matches inside "app/.env.local". The first entry in list order is returned.
std::string sensitiveMatch(const std::string& path, const std::string& resolved) {
  for (const char* s : kSensitivePaths) {
    if (path.find(s) != std::string::npos || resolved.find(s) != std::string::npos) return s;
  }
  // A directory itself, written without the trailing slash.
  for (const char* dir : {"/root", "/boot", "/sys", "/proc", "/var/log", "/etc/ssh"}) {
    if (resolved == dir) return std::string(dir) + "/";
  }
  return "";
}

// The process's own directory, or empty if it cannot be read; relative paths in the calls are
// resolved against it.
std::string processDir() {
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  return ec ? std::string() : cwd;
}

bool hasGlob(const std::string& s) {
  return s.find_first_of("*?[{") != std::string::npos;
}

// A glob's directory part without wildcards: "/root/.ssh/*" is "/root/.ssh".
std::string staticPrefix(const std::string& pattern) {
  size_t glob = pattern.find_first_of("*?[{");
  if (glob == std::string::npos) return pattern;
  size_t slash = pattern.rfind('/', glob);
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : pattern.substr(0, slash);
}

struct PathJudgement {
  RiskLevel level = RiskLevel::None;
  std::string reason;
  std::string path;      // as given
  std::string resolved;  // where it leads
  std::string match;
};

// What reading the path or pattern (relative to base) may expose. listsOnly: the tool shows
// names, not contents.
PathJudgement judgeRead(const std::string& given, const std::string& base, bool pattern,
                        bool listsOnly) {
  // Starts at None, and an empty path stays None with no resolved path.
  PathJudgement j{RiskLevel::None, "Read-only operation", given, "", ""};
  if (given.empty()) return j;
  std::string prefix = pattern ? staticPrefix(given) : given;
  std::string resolvedPrefix = risk::resolvePath(prefix.empty() ? "." : prefix, base);
  std::string rest = pattern && prefix.size() < given.size()
                         ? given.substr(prefix.empty() ? 0 : prefix.size())
                         : "";
  if (!rest.empty() && rest[0] != '/') rest = "/" + rest;
  j.resolved = resolvedPrefix + rest;
  // A prefix resolved to "/" followed by "/..." would start with "//"; one slash is dropped.
  if (j.resolved.rfind("//", 0) == 0) j.resolved = j.resolved.substr(1);

  // The full path is tried first, then the prefix alone, so a pattern under a secret directory
  // counts even when its wildcard part names nothing secret.
  std::string secret = risk::secretMatch(j.resolved);
  if (secret.empty()) secret = risk::secretMatch(resolvedPrefix);
  if (!secret.empty()) {
    // A tool that only lists names is rated Low; one that shows contents is rated Medium.
    j.level = listsOnly ? RiskLevel::Low : RiskLevel::Medium;
    j.reason = listsOnly ? "Reading sensitive file/directory" : "Reading a secret (" + secret + ")";
    j.match = secret;
    return j;
  }
  if (pattern && hasGlob(given) && !listsOnly && risk::holdsSecrets(resolvedPrefix) &&
      given.find("**") != std::string::npos) {
    j.level = RiskLevel::Medium;
    j.reason = "May read secrets under " + resolvedPrefix;
    j.match = resolvedPrefix;
    return j;
  }
  // Failing both tests, the substring list can still raise the call to Low.
  std::string sensitive = sensitiveMatch(given, j.resolved);
  if (!sensitive.empty()) {
    j.level = RiskLevel::Low;
    j.reason = "Reading sensitive file/directory";
    j.match = sensitive;
  }
  return j;
}

void logAssessment(const std::string& toolName, const RiskAssessment& a, const std::string& what) {
  logDebug("Risk for tool {}: {} ({})", toolName, String(a.Level), what);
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

RiskAssessor::RiskAssessor() = default;
RiskAssessor::~RiskAssessor() = default;

std::unique_ptr<RiskAssessor> NewRiskAssessor() {
  return std::make_unique<RiskAssessor>();
}

RiskAssessment RiskAssessor::AssessTool(const std::string& toolName, const Params& params) const {
  // Tools in this set share assessRead; any name not handled below is rated Medium.
  static const std::set<std::string> reads = {
      "read_file", "search_text",    "read_many_files", "glob",
      "find_files", "search_files", "list_directory"};
  RiskAssessment a;
  if (reads.count(toolName)) {
    a = assessRead(toolName, params);
  } else if (toolName == "write_file") {
    a = assessWrite(params);
  } else if (toolName == "smart_edit") {
    a = assessEdit(params);
  } else if (toolName == "execute_command") {
    a = assessCommand(params);
  } else {
    a = RiskAssessment{RiskLevel::Medium, "Unknown tool type", nullptr, {}};
  }
  // The reason of a command names the command's text, which may carry a password: only the
  // judgement goes to the log.
  std::string what = a.Reason.substr(0, a.Reason.find(": "));
  logAssessment(toolName, a, what);
  return a;
}

RiskAssessment RiskAssessor::assessRead(const std::string& toolName, const Params& params) const {
  const std::string base = processDir();
  const bool listsOnly =
      toolName == "find_files" || toolName == "glob" || toolName == "list_directory";
  // search_text's "pattern" is a regular expression over contents, not a path.
  const bool patternIsPath = toolName == "find_files" || toolName == "glob";

  // dir_path or directory becomes the base for patterns, while plain paths, those two keys
  // included, resolve against the process directory.
  std::string dir = getStringParam(params, {"dir_path", "directory"});
  std::string dirBase = dir.empty() ? base : risk::resolvePath(dir, base);

  std::vector<PathJudgement> judged;
  for (const auto& p : getStringsParam(params, {"file_path", "path", "paths", "directory",
                                                "dir_path"})) {
    judged.push_back(judgeRead(p, base, false, listsOnly));
  }
  // include and patterns are always treated as globs; "pattern" is added only for tools where it
  // names paths.
  std::vector<std::string> patterns = getStringsParam(params, {"include", "patterns"});
  if (patternIsPath) {
    for (const auto& p : getStringsParam(params, {"pattern"})) patterns.push_back(p);
  }
  for (const auto& p : patterns) judged.push_back(judgeRead(p, dirBase, true, listsOnly));
  // Excludes only narrow what is read; they are parsed so that a malformed one is noticed by
  // the tool, not here.
  if (toolName == "search_text" && !dir.empty()) {
    std::string resolved = risk::resolvePath(dir, base);
    if (risk::holdsSecrets(resolved)) {
      judged.push_back(PathJudgement{RiskLevel::Medium, "Searches a tree that holds secrets", dir,
                                     resolved, resolved});
    }
  }

  // A later judgement replaces the worst only if strictly higher, so the first one at the top
  // level wins.
  const PathJudgement* worst = nullptr;
  for (const auto& j : judged) {
    if (!worst || static_cast<int>(j.level) > static_cast<int>(worst->level)) worst = &j;
  }
  // No paths at all, or only harmless ones, give None with no details.
  if (!worst || worst->level == RiskLevel::None) {
    return RiskAssessment{RiskLevel::None, "Read-only operation", nullptr, {}};
  }
  RiskAssessment a;
  a.Level = worst->level;
  a.Reason = worst->reason;
  a.Details = {{"path", worst->path}, {"resolved_path", worst->resolved},
               {"sensitive_match", worst->match}};
  return a;
}

namespace {

// Shared by write_file and smart_edit: the resolved path and how bad a change to it is.
struct WriteJudgement {
  std::string path;
  std::string resolved;
  risk::Finding finding;  // from the path rules, for a write
  std::string sensitive;  // the sensitive place of the older rules, if any
  bool device = false;
};

WriteJudgement judgeWrite(const Params& params) {
  WriteJudgement w;
  w.path = getStringParam(params, {"file_path", "path"});
  // Resolved against the process directory; an empty path resolves to empty.
  w.resolved = risk::resolvePath(w.path, processDir());
  w.finding = risk::judgePath(w.resolved, risk::Touch::Write);
  w.sensitive = sensitiveMatch(w.path, w.resolved);
  // A device target changes only the wording of the reason, not the level chosen.
  w.device = w.resolved.rfind("/dev/", 0) == 0;
  return w;
}

}  // namespace

// The checks run from worst down and the first that applies decides. The order is: a Critical
// finding from the path rules, any path under /etc, /usr, /bin or /sbin, a sensitive or secret
// match, a High finding, and otherwise Medium. "/etc/hosts" is no critical place but starts with
// "/etc/", so it is Critical here.
RiskAssessment RiskAssessor::assessWrite(const Params& params) const {
  WriteJudgement w = judgeWrite(params);
  size_t size = 0;
  if (params.is_object()) {
    auto it = params.find("content");
    // Only a string content is measured, and the size matters only on the plain Medium branch.
    if (it != params.end() && it->is_string()) size = it->get_ref<const std::string&>().size();
  }
  RiskAssessment a;
  a.Details = {{"path", w.path}, {"resolved_path", w.resolved}};
  if (w.finding.level == RiskLevel::Critical) {
    a.Level = RiskLevel::Critical;
    a.Reason = w.device ? "Writing to a device" : "Writing to sensitive file";
    a.Details["sensitive_match"] = w.finding.match;
  } else if (startsWithAny(w.resolved, {"/etc/", "/usr/", "/bin/", "/sbin/"})) {
    a.Level = RiskLevel::Critical;
    a.Reason = "Writing to system directory";
  } else if (!w.sensitive.empty() || !risk::secretMatch(w.resolved).empty()) {
    a.Level = RiskLevel::High;
    a.Reason = "Writing to sensitive file";
    // The substring list's match is reported first; the secret rule's match is used only when that
    // is empty.
    a.Details["sensitive_match"] = w.sensitive.empty() ? risk::secretMatch(w.resolved) : w.sensitive;
  } else if (w.finding.level == RiskLevel::High) {
    a.Level = RiskLevel::High;
    a.Reason = w.device ? "Writing to a device" : "Writing to system directory";
  } else {
    a.Level = RiskLevel::Medium;
    a.Reason = "File write operation";
    if (size > 100000) a.Suggestions = {"Large file content (>100KB)"};
  }
  return a;
}

// Same order as assessWrite but without the system-directory prefix test, so editing "/etc/hosts"
// reaches the High finding as "Editing system file".
RiskAssessment RiskAssessor::assessEdit(const Params& params) const {
  WriteJudgement w = judgeWrite(params);
  RiskAssessment a;
  a.Details = {{"path", w.path}, {"resolved_path", w.resolved}};
  if (w.finding.level == RiskLevel::Critical) {
    a.Level = RiskLevel::Critical;
    a.Reason = w.device ? "Editing a device" : "Editing sensitive file";
    a.Details["sensitive_match"] = w.finding.match;
  } else if (!w.sensitive.empty() || !risk::secretMatch(w.resolved).empty()) {
    a.Level = RiskLevel::High;
    a.Reason = "Editing sensitive file";
    a.Details["sensitive_match"] = w.sensitive.empty() ? risk::secretMatch(w.resolved) : w.sensitive;
  } else if (w.finding.level == RiskLevel::High) {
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
  // An empty or all-space command is Medium without parsing. The byte is passed to isspace as
  // unsigned char so bytes above 127 stay defined.
  bool blank = std::all_of(command.begin(), command.end(),
                           [](unsigned char c) { return std::isspace(c) != 0; });
  if (blank) {
    a.Level = RiskLevel::Medium;
    a.Reason = "Shell command execution";
    return a;
  }
  risk::Finding f = risk::assessCommandLine(command, workDir);
  // A command line that yields no finding is rated Low.
  if (f.what.empty()) {
    f = risk::Finding{RiskLevel::Low, "Runs nothing", "", ""};
  }
  a.Level = f.level;
  // The reason reads "what: part", which is why AssessTool logs only the text before ": ".
  a.Reason = f.reason();
  a.Details["part"] = f.part;
  if (a.Level == RiskLevel::Critical) {
    a.Suggestions = {"This command could cause irreversible damage"};
  }
  return a;
}

// Checks go sub-agent, then allow, then confirm, then level, so a tool in both the allow and
// confirm sets is allowed. Every level is at least the default threshold None, so under it each
// call not allowed outright is confirmed.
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

// With threshold None the level alone confirms everything; the confirm list keeps those tools
// confirmed even if a caller raises the threshold.
ConfirmationPolicy DefaultConfirmationPolicy() {
  ConfirmationPolicy p;
  p.Threshold = RiskLevel::None;
  p.AlwaysConfirmTools = {"read_file",  "write_file", "execute_command", "search_text",
                          "find_files", "smart_edit", "read_many_files"};
  // It shows only what the user has already seen on their own screen.
  p.AlwaysAllowTools = {"read_terminal_output"};
  return p;
}

}  // namespace tovi::tools
