// search_text: file contents searched with ripgrep, matches grouped by file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tools/registry.h"

namespace tovi::tools {

struct RipGrepToolParams {
  std::string Pattern;
  std::string DirPath;  // empty: "."
  std::string Include;
  bool CaseSensitive = false;
  bool FixedStrings = false;
  int Context = 0;
  int After = 0;
  int Before = 0;
  bool NoIgnore = false;
};

struct RipGrepMatch {
  std::string FilePath;
  int LineNumber = 0;
  std::string Line;
};

inline constexpr size_t kMaxRipgrepMatches = 20000;

// The arguments after the program name, in ripgrep's expected order.
std::vector<std::string> buildRipgrepArgs(const RipGrepToolParams& p, const std::string& path);

// Appends the match records among the JSON lines of ripgrep's output; other records,
// blank and malformed lines are skipped.
void parseRipgrepJSON(std::string_view output, std::vector<RipGrepMatch>& out);

// The grouped result text (files sorted by path).
std::string formatRipgrepResults(const std::vector<RipGrepMatch>& matches,
                                 const std::string& pattern, const std::string& path, bool limited);

// How ripgrep is run for a search path: the paths it gets, the directory it runs in, and
// the exclusions (globs such as "!/proc") that keep it out of the kernel's pseudo file
// systems below the path (reading them can block for good: /proc/kmsg), unless the
// path lies in one. cwd is the directory relative paths start from (empty: ours).
struct SearchPlan {
  std::vector<std::string> roots;
  std::string dir;
  std::vector<std::string> globs;
};
SearchPlan planSearch(const std::string& path, const std::string& cwd);

Tool RipGrepTool(WorkDirRef workDir = nullptr);

}  // namespace tovi::tools
