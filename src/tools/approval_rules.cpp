/*
 * Judges a shell command line against approval rules: deny, allow, or no verdict (left to the
 * user). judgeCommand parses the line, and collect and collectCommand flatten it into simple
 * commands (Part). Along the way they descend into subshells, groups, substitutions inside words
 * and strings given to a shell's -c, and flag file writes and constructs the rules cannot speak
 * for. Every part is first tried in several forms (denyForms) against deny patterns, and any match
 * denies. Only a line whose parts are all exact, with nothing written or opaque and low risk, can
 * be allowed, and then each part must match an allow or read-only pattern.
 */
#include "tools/approval_rules.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "tools/shell_parse.h"

namespace tovi::tools {

namespace {

// How many levels of shell -c strings nested in strings are parsed into commands of their own.
constexpr int kMaxStringDepth = 8;

// One simple command of the line, its words after quote removal.
struct Part {
  std::vector<std::string> words;
  // Only literal words and no assignments: the words are what runs.
  bool exact = true;
};

struct Flat {
  std::vector<Part> parts;
  bool writes = false;
  // Something the rules cannot speak for: loops, conditionals, functions, assignments.
  bool opaque = false;
};

// '*' matches any run (empty too) and '?' one character; on a mismatch the last '*' takes one more
// character. No other character is special. For glob("ls *", "ls -l"), the star at pattern index 3
// absorbs "-l", and the pattern is used up, so it matches.
bool glob(std::string_view p, std::string_view s) {
  size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == s[si])) {
      ++pi;
      ++si;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

std::string join(const std::vector<std::string>& words, size_t from = 0) {
  std::string out;
  for (size_t i = from; i < words.size(); ++i) {
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

// Writing to a file; duplicating a descriptor (2>&1) or discarding into /dev/null is not.
bool writesFile(const shell::Redirect& r) {
  if (!r.writes()) return false;
  if (!r.target.isStatic()) return true;
  std::string target = r.target.literal();
  if (target == "/dev/null") return false;
  // A target made only of digits names a descriptor, as in 2>&1; ">&-" closes one.
  bool descriptor = !target.empty() && std::all_of(target.begin(), target.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c));
  });
  return !(r.op == ">&" && (target == "-" || descriptor));
}

void collect(const shell::Script& script, Flat& flat, int depth);

void collectWord(const shell::Word& w, Flat& flat, int depth) {
  for (const auto& part : w.parts) {
    if (part.body) collect(*part.body, flat, depth);
  }
}

bool isShell(const std::string& name) {
  static const std::set<std::string> shells = {"sh", "bash", "dash", "zsh", "ksh", "ash"};
  return shells.count(name) > 0;
}

void collectCommand(const shell::Command& c, Flat& flat, int depth) {
  for (const auto& w : c.assignments) collectWord(w, flat, depth);
  for (const auto& w : c.words) collectWord(w, flat, depth);
  for (const auto& r : c.redirects) {
    flat.writes |= writesFile(r);
    collectWord(r.target, flat, depth);
    if (r.hereDoc) collectWord(r.hereDoc->body, flat, depth);
  }
  // Even a prefix such as FOO=1 cmd makes the whole line opaque, so it can never be allowed,
  // though its commands are still tried against deny rules.
  if (!c.assignments.empty()) flat.opaque = true;
  switch (c.kind) {
    case shell::Command::Kind::Simple:
      break;
    case shell::Command::Kind::Subshell:
    case shell::Command::Kind::Group:
      if (c.body) collect(*c.body, flat, depth);
      return;
    // Loops, conditionals and functions: their bodies are still collected so that deny rules see
    // the commands inside.
    default:
      flat.opaque = true;
      if (c.body) collect(*c.body, flat, depth);
      return;
  }
  // A line of assignments alone adds no part.
  if (c.words.empty()) return;
  Part part;
  for (const auto& w : c.words) {
    part.words.push_back(w.literal());
    // literal() is kept even for expanded words, so deny rules can still match them; exact records
    // that the text may not be what runs.
    part.exact = part.exact && w.isStatic();
  }
  part.exact = part.exact && c.assignments.empty();
  // A command string handed to a shell is a line of its own, judged the same way.
  if (isShell(shell::commandBaseName(part.words[0])) && depth < kMaxStringDepth) {
    for (size_t i = 1; i + 1 < c.words.size(); ++i) {
      if (part.words[i] == "-c" && c.words[i + 1].isStatic()) {
        auto inner = shell::parse(part.words[i + 1]);
        flat.opaque |= inner.tooDeep;
        collect(inner.script, flat, depth + 1);
        break;
      }
    }
  }
  flat.parts.push_back(std::move(part));
}

void collect(const shell::Script& script, Flat& flat, int depth) {
  for (const auto& pipeline : script.pipelines) {
    for (const auto& c : pipeline.commands) collectCommand(c, flat, depth);
  }
}

// The forms a deny rule is tried on: the words as written, and the command behind each
// wrapper that runs another (sudo rm …, xargs rm …), by its base name.
std::vector<std::string> denyForms(const std::vector<std::string>& words) {
  static const std::set<std::string> wrappers = {
      "sudo", "doas", "env",   "nice",   "nohup",  "timeout", "stdbuf",   "ionice", "command",
      "exec", "time", "xargs", "chroot", "setsid", "busybox", "unbuffer", "builtin"};
  // For {"sudo","-n","rm","-rf","/tmp/x"} this gives "sudo -n rm -rf /tmp/x" twice (as written,
  // then by base name), then skips "-n" and adds "rm -rf /tmp/x". rm is no wrapper, so the loop
  // stops there.
  std::vector<std::string> forms = {join(words)};
  size_t i = 0;
  while (i < words.size()) {
    std::string name = shell::commandBaseName(words[i]);
    std::vector<std::string> rest(words.begin() + static_cast<long>(i), words.end());
    rest[0] = name;
    forms.push_back(join(rest));
    if (!wrappers.count(name)) break;
    ++i;
    while (i < words.size()) {
      const std::string& a = words[i];
      // Options are words starting with '-' or a digit (timeout 10) or holding '=' (env A=b); the
      // wrapper's first other word is taken as the command it runs.
      bool option =
          (!a.empty() && (a[0] == '-' || std::isdigit(static_cast<unsigned char>(a[0])))) ||
          a.find('=') != std::string::npos;
      if (!option) break;
      ++i;
    }
  }
  return forms;
}

}  // namespace

bool ruleMatches(std::string_view pattern, std::string_view command) {
  if (glob(pattern, command)) return true;
  // Lets "ls *" also match a bare "ls": the glob alone needs the space that "ls" lacks.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == " *") {
    return command == pattern.substr(0, pattern.size() - 2);
  }
  return false;
}

const std::vector<std::string>& readOnlyCommands() {
  static const std::vector<std::string> list = {"cat *",
                                                "df *",
                                                "du *",
                                                "free *",
                                                "head *",
                                                "hostname",
                                                "id *",
                                                "ip addr *",
                                                "ip route *",
                                                "ip link show *",
                                                "journalctl *",
                                                "ls *",
                                                "lsblk *",
                                                "ps *",
                                                "pwd",
                                                "ss *",
                                                "stat *",
                                                "systemctl status *",
                                                "systemctl is-active *",
                                                "systemctl list-units *",
                                                "tail *",
                                                "uname *",
                                                "uptime *",
                                                "wc *",
                                                "whoami",
                                                "date",
                                                "grep *",
                                                "findmnt *",
                                                "lscpu *"};
  return list;
}

RuleVerdict judgeCommand(const ApprovalRuleSet& rules, const std::string& command, RiskLevel risk) {
  auto parsed = shell::parse(command);
  Flat flat;
  flat.opaque = parsed.tooDeep;
  collect(parsed.script, flat, 0);

  // Deny runs first and over every part, even of an opaque or writing line, so a denied command
  // inside a loop body still denies the line.
  for (const auto& part : flat.parts) {
    for (const auto& form : denyForms(part.words)) {
      for (const auto& pattern : rules.deny) {
        if (ruleMatches(pattern, form)) return {RuleVerdict::Kind::Deny, pattern};
      }
    }
  }
  // An empty result is no verdict: the caller decides. A line with no commands is never allowed.
  if (flat.parts.empty() || flat.opaque || flat.writes || risk > RiskLevel::Low) return {};
  std::vector<std::string> used;
  for (const auto& part : flat.parts) {
    // A part with expansions can run something its text does not show, so the whole line falls
    // back to no verdict.
    if (!part.exact) return {};
    std::string text = join(part.words);
    std::string found;
    for (const auto& pattern : rules.allow) {
      if (ruleMatches(pattern, text)) {
        found = pattern;
        break;
      }
    }
    // Read-only patterns are consulted only when no allow rule matched that part; their label
    // marks that they decided it.
    if (found.empty() && rules.autoApproveReadOnly) {
      for (const auto& pattern : readOnlyCommands()) {
        if (ruleMatches(pattern, text)) {
          found = "read-only: " + pattern;
          break;
        }
      }
    }
    if (found.empty()) return {};
    // Each pattern is listed once, in order of first use, so "ls; ls" reports one pattern.
    if (std::find(used.begin(), used.end(), found) == used.end()) used.push_back(found);
  }
  std::string decided;
  for (const auto& u : used) decided += (decided.empty() ? "" : ", ") + u;
  return {RuleVerdict::Kind::Allow, decided};
}

}  // namespace tovi::tools
