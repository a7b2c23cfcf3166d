// Internal: shell-style pattern matching for one path element, one-level glob
// expansion, an ordered directory walk, and the "**" matching the file tools share.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace tovi::tools {

// "*", "?", "[a-z]", "[^a]" and "\x"; "*" and "?" never match "/". A malformed pattern
// fails with "syntax error in pattern".
Result<bool> globMatch(std::string_view pattern, std::string_view name);

// Every existing path the pattern names, each element matched with globMatch, in
// lexical order per directory. A pattern without metacharacters names itself if it exists.
// A relative pattern is looked up under base (empty: our current directory); the paths
// found are named as the pattern names them.
Result<std::vector<std::string>> globExpand(const std::string& pattern,
                                            const std::string& base = "");

// a/b, without doubling a "/" and with "." as a leading no-op.
std::string joinPath(const std::string& dir, const std::string& name);
std::string baseName(std::string_view path);
// path relative to root, when path lies under it (root itself gives ".").
bool relativePath(const std::string& root, const std::string& path, std::string& rel);

enum class WalkStep { Continue, SkipDir };

struct WalkOptions {
  // Checked at every directory: the walk stops once it has ended.
  const Context* ctx = nullptr;
  // A relative root is looked up under base (empty: our current directory).
  std::string base;
};

// Visits root and everything below it in lexical order without following symbolic
// links; entries that cannot be read are passed over. visit gets the path as found
// (root joined with the names) and whether it is a directory (SkipDir skips it), and
// whether it is a regular file. The kernel's pseudo file systems (/proc, /sys, /dev,
// /run, and such file systems mounted elsewhere) are not entered unless root lies in
// one. Returns the context's error when it ended the walk.
Error walkTree(
    const std::string& root,
    const std::function<WalkStep(const std::string& path, bool isDir, bool isRegular)>& visit,
    const WalkOptions& options = {});

// Relative path against a pattern whose "**" stands for any number of directory levels.
// Without case sensitivity both are lower-cased first. A malformed element fails.
Result<bool> matchPattern(const std::string& relPath, const std::string& pattern,
                          bool caseSensitive);

// The ignore patterns: the defaults, then the lines of dir/.gitignore.
std::vector<std::string> loadGitIgnorePatterns(const std::string& dir);

// Whether a pattern (trimmed of "/" at both ends) is a substring of path or matches its
// last element. used with path relative to a root (find_files) or as found
// (read_many_files).
bool matchesAnyPattern(const std::string& path, const std::vector<std::string>& patterns);
bool shouldIgnore(const std::string& path, const std::string& root,
                  const std::vector<std::string>& patterns);

}  // namespace tovi::tools
