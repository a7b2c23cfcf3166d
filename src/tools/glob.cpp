/*
 * Implements shell-style matching for one path element and builds the other searches on it.
 * globMatch cuts a pattern into chunks with scanChunk, matches each with matchChunk, and
 * backtracks over a leading star. globExpand splits a pattern at its last slash, expands the
 * directory part recursively and matches names with globIn. matchPattern turns "**" into a marker
 * element that matchParts lets stand for any number of path elements. Walker does a pre-order,
 * sorted, non-following walk that stays out of kernel pseudo file systems, and the ignore helpers
 * test paths against default and .gitignore patterns.
 */
#include "tools/glob.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "base/text.h"
#include "tools/workdir.h"

namespace tovi::tools {
namespace {

const Error& errBadPattern() {
  // The same heap Error is handed out on every call for the life of the process.
  static const Error* err = new Error("syntax error in pattern");  // never destroyed
  return *err;
}

// Splits off the next run: leading stars, then everything up to the next unbracketed star.
std::string_view scanChunk(std::string_view& pattern, bool& star) {
  star = false;
  // Runs of stars collapse into one flag, so "**" matches exactly like "*". Example: "*a[*]b*c"
  // gives star true and chunk "a[*]b", leaving "*c".
  while (!pattern.empty() && pattern[0] == '*') {
    pattern.remove_prefix(1);
    star = true;
  }
  bool inRange = false;
  size_t i = 0;
  for (; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\') {
      // An escaped character is stepped over so "\*" stays in the chunk instead of ending it; a
      // trailing backslash is left for matchChunk to reject.
      if (i + 1 < pattern.size()) ++i;
    } else if (c == '[') {
      // Inside brackets a star is a class member, not a wildcard, so it does not end the chunk.
      inRange = true;
    } else if (c == ']') {
      inRange = false;
    } else if (c == '*' && !inRange) {
      break;
    }
  }
  std::string_view chunk = pattern.substr(0, i);
  pattern.remove_prefix(i);
  return chunk;
}

// One character of a class, with escapes; a class must not end inside.
bool classChar(std::string_view& chunk, char32_t& r) {
  // A '-' or ']' cannot be a class character, so "[]a]" and "[a-]" are syntax errors.
  if (chunk.empty() || chunk[0] == '-' || chunk[0] == ']') return false;
  if (chunk[0] == '\\') {
    chunk.remove_prefix(1);
    if (chunk.empty()) return false;
  }
  size_t n = 0;
  r = text::decodeRune(chunk, n);
  chunk.remove_prefix(n);
  // Something must remain after the character, at least the closing ']'; otherwise the class ran
  // off the end of the chunk.
  return !chunk.empty();
}

// Matches chunk at the start of s; rest is what is left of s. bad marks a malformed chunk.
bool matchChunk(std::string_view chunk, std::string_view s, std::string_view& rest, bool& bad) {
  bool failed = false;
  while (!chunk.empty()) {
    // After a failure the chunk is still parsed to its end, with s left untouched, so a malformed
    // class later in the chunk is reported as bad rather than hidden by the mismatch.
    if (!failed && s.empty()) failed = true;
    char c = chunk[0];
    if (c == '[') {
      char32_t r = 0;
      if (!failed) {
        size_t n = 0;
        r = text::decodeRune(s, n);
        s.remove_prefix(n);
      }
      chunk.remove_prefix(1);
      bool negated = false;
      if (!chunk.empty() && (chunk[0] == '^' || chunk[0] == '!')) {
        negated = true;
        chunk.remove_prefix(1);
      }
      bool match = false;
      int ranges = 0;
      for (;;) {
        // A ']' closes the class only after at least one range, so a ']' right after '[' or '[^'
        // reaches classChar and is rejected there.
        if (!chunk.empty() && chunk[0] == ']' && ranges > 0) {
          chunk.remove_prefix(1);
          break;
        }
        char32_t lo = 0, hi = 0;
        if (!classChar(chunk, lo)) return bad = true, false;
        hi = lo;
        // classChar returned true only with input left, so chunk[0] exists here.
        if (chunk[0] == '-') {
          chunk.remove_prefix(1);
          if (!classChar(chunk, hi)) return bad = true, false;
        }
        if (lo <= r && r <= hi) match = true;
        ++ranges;
      }
      // An ordinary class fails on a miss and a negated one on a hit. Example: "[^a-c]" against
      // 'b' has both match and negated true, so the chunk fails.
      if (match == negated) failed = true;
    } else if (c == '?') {
      if (!failed) {
        // While not failed, s is non-empty (see above), so s[0] is readable; '?' never stands for
        // the separator.
        if (s[0] == '/') failed = true;
        size_t n = 0;
        text::decodeRune(s, n);
        s.remove_prefix(n);
      }
      chunk.remove_prefix(1);
    } else {
      if (c == '\\') {
        chunk.remove_prefix(1);
        if (chunk.empty()) return bad = true, false;
      }
      if (!failed) {
        // Literal characters compare byte by byte, not as decoded characters.
        if (chunk[0] != s[0]) failed = true;
        s.remove_prefix(1);
      }
      chunk.remove_prefix(1);
    }
  }
  if (failed) return false;
  // rest is set only on success, so callers read it only after a true return.
  rest = s;
  return true;
}

bool hasMeta(std::string_view s) {
  // A backslash counts as meta, so an escaped name still goes through matching.
  return s.find_first_of("*?[\\") != std::string_view::npos;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a directory counts as one.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> sortedNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  // An unreadable or missing directory yields no names instead of an error.
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

Error globIn(const std::string& dir, const std::string& pattern, const std::string& base,
             std::vector<std::string>& out) {
  // Matching against "" first surfaces a syntax error even when the directory is missing or empty
  // and no name would be tried.
  auto valid = globMatch(pattern, "");
  if (!valid) return valid.error();
  // A missing directory, or a path that is not a directory, adds nothing and is not an error.
  if (!isDirectory(resolvePath(base, dir))) return Error();
  for (const auto& name : sortedNames(resolvePath(base, dir))) {
    auto m = globMatch(pattern, name);
    if (m && *m) out.push_back(joinPath(dir, name));
  }
  return Error();
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// matchPattern puts this string in place of each "**", and matchParts treats an element equal to
// it as any number of levels.
const std::string kDeepElement = std::string("\x01**\x01");

Result<bool> matchParts(const std::vector<std::string>& path, size_t pi,
                        const std::vector<std::string>& pattern, size_t qi) {
  // The pattern is used up; it matches only if the path is too.
  if (qi == pattern.size()) return pi == path.size();
  if (pattern[qi] == kDeepElement) {
    for (size_t skip = pi; skip <= path.size(); ++skip) {
      auto m = matchParts(path, skip, pattern, qi + 1);
      // A syntax error in a later element stops the search at once.
      if (!m) return m;
      if (*m) return true;
    }
    return false;
  }
  if (pi == path.size()) return false;
  auto m = globMatch(pattern[qi], path[pi]);
  if (!m || !*m) return m;
  return matchParts(path, pi + 1, pattern, qi + 1);
}

std::vector<std::string> splitSlash(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = s.find('/', start);
    // For the last part, npos - start still means "to the end". An empty string yields one empty
    // element, "/a" yields "" then "a", and doubled slashes give empty elements.
    parts.push_back(s.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

}  // namespace

Result<bool> globMatch(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    bool star = false;
    std::string_view chunk = scanChunk(pattern, star);
    // All leading stars are already consumed, so an empty chunk means the pattern ended with a
    // star, which takes the rest of name if it holds no '/'.
    if (star && chunk.empty()) return name.find('/') == std::string_view::npos;
    std::string_view rest;
    bool bad = false;
    // A direct match counts only if it used up name or more chunks follow; a final chunk that
    // matches just a prefix falls through to the star retries.
    if (matchChunk(chunk, name, rest, bad) && (rest.empty() || !pattern.empty())) {
      name = rest;
      continue;
    }
    if (bad) return errBadPattern();
    bool advanced = false;
    if (star) {
      // The chunk is retried at each later start, letting the star absorb one more character each
      // time but never a '/'. Example: "*.go" against "main.go" fails at "ain.go", "in.go" and
      // "n.go", then matches ".go" and leaves name empty.
      for (size_t i = 0; i < name.size() && name[i] != '/'; ++i) {
        if (matchChunk(chunk, name.substr(i + 1), rest, bad)) {
          // For the last chunk a partial match is not enough, so the search goes on for one that
          // ends exactly at the end of name.
          if (pattern.empty() && !rest.empty()) continue;
          name = rest;
          advanced = true;
          break;
        }
        if (bad) return errBadPattern();
      }
    }
    if (advanced) continue;
    // A mismatch still reports a malformed remainder, so bad patterns never pass quietly.
    while (!pattern.empty()) {
      chunk = scanChunk(pattern, star);
      matchChunk(chunk, "", rest, bad);
      if (bad) return errBadPattern();
    }
    return false;
  }
  return name.empty();
}

std::string joinPath(const std::string& dir, const std::string& name) {
  // "" and "." are dropped so results in the current directory come out as bare names.
  if (dir.empty() || dir == ".") return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
  return std::string(path.substr(slash + 1));
}

bool relativePath(const std::string& root, const std::string& path, std::string& rel) {
  std::string r = root;
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  if (path == r) {
    rel = ".";
    return true;
  }
  if (r == ".") {
    // Under root ".", only relative paths that do not climb out count, and "./x" is given as "x".
    if (path.empty() || path[0] == '/' || path.rfind("../", 0) == 0) return false;
    rel = path.rfind("./", 0) == 0 ? path.substr(2) : path;
    return true;
  }
  // Requiring a separator after root keeps "/srcx" from counting as under "/src"; root "/" already
  // ends with one.
  std::string prefix = r == "/" ? r : r + "/";
  if (path.rfind(prefix, 0) != 0) return false;
  rel = path.substr(prefix.size());
  return true;
}

Result<std::vector<std::string>> globExpand(const std::string& pattern, const std::string& base) {
  std::vector<std::string> out;
  // A literal path is checked with lstat, so a dangling symbolic link still names itself.
  if (!hasMeta(pattern)) {
    struct stat st {};
    if (::lstat(resolvePath(base, pattern).c_str(), &st) == 0) out.push_back(pattern);
    return out;
  }
  size_t slash = pattern.find_last_of('/');
  std::string dir = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  if (dir.empty()) {
    dir = ".";
  } else if (dir.size() > 1) {
    dir.pop_back();
  }
  if (!hasMeta(dir)) {
    if (Error err = globIn(dir, file, base, out)) return err;
    if (dir == ".") {
      // Results directly under "." are named without a leading "./".
      for (auto& p : out) p = p.rfind("./", 0) == 0 ? p.substr(2) : p;
    }
    return out;
  }
  // A wildcard in the directory part is expanded recursively and each match is searched in order;
  // matches that are not directories add nothing.
  auto dirs = globExpand(dir, base);
  if (!dirs) return dirs.error();
  for (const auto& d : *dirs) {
    if (Error err = globIn(d, file, base, out)) return err;
  }
  return out;
}

namespace {

// Directories of the kernel's own making: reading them can block (/proc/kmsg), never
// end, or touch hardware, and nothing in them is worth finding.
bool isPseudoPath(std::string_view canonical) {
  // A '/' must follow the root, so "/development" is not taken for "/dev".
  for (std::string_view root : {"/proc", "/sys", "/dev", "/run"}) {
    if (canonical == root ||
        (canonical.size() > root.size() && canonical.substr(0, root.size()) == root &&
         canonical[root.size()] == '/')) {
      return true;
    }
  }
  return false;
}

bool isPseudoFileSystem(const std::string& path) {
  struct statfs fs {};
  // A failed statfs counts as an ordinary file system.
  if (::statfs(path.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x9fa0:       // proc
    case 0x62656572:   // sysfs
    case 0x1cd1:       // devpts
    case 0x64626720:   // debugfs
    case 0x74726163:   // tracefs
    case 0x73636673:   // securityfs
    case 0x27e0eb:     // cgroup
    case 0x63677270:   // cgroup2
    case 0xcafe4a11:   // bpf
    case 0x62656570:   // configfs
    case 0x6165676c:   // pstore
    case 0xde5e81e4:   // efivarfs
    case 0x65735543:   // fusectl
    case 0x0187:       // autofs
    case 0x19800202:   // mqueue
    case 0x42494e4d:   // binfmt_misc
      return true;
    default:
      return false;
  }
}

struct Walker {
  // These are references: walkTree's own parameters back them for the duration of its call.
  const std::function<WalkStep(const std::string&, bool, bool)>& visit;
  const WalkOptions& options;
  // Set when the walk starts inside a pseudo file system, so its subdirectories are entered too.
  bool enterPseudo = false;

  // canonical is empty when the root's real path is unknown.
  Error walk(const std::string& path, const std::string& canonical, dev_t parentDev, bool isRoot) {
    std::string real = resolvePath(options.base, path);
    struct stat st {};
    // An entry that cannot be stat'ed, for instance one removed meanwhile, is passed over
    // silently.
    if (::lstat(real.c_str(), &st) != 0) return Error();
    bool isDir = S_ISDIR(st.st_mode);
    // The root is never refused. statfs is consulted only when the device differs from the
    // parent's, that is at a mount point, while the path check catches /proc and the like by name.
    if (isDir && !isRoot && !enterPseudo &&
        ((!canonical.empty() && isPseudoPath(canonical)) ||
         (st.st_dev != parentDev && isPseudoFileSystem(real)))) {
      return Error();
    }
    // visit runs before the children; a non-directory ends here, as does a directory the visitor
    // skips.
    if (visit(path, isDir, S_ISREG(st.st_mode)) == WalkStep::SkipDir || !isDir) return Error();
    // The context is checked once per directory entered, after its visit and before its children
    // are read.
    if (options.ctx && options.ctx->done()) return options.ctx->err();
    for (const auto& name : sortedNames(real)) {
      // Appending the name keeps the child's canonical path exact, because lstat does not follow
      // links and only real directories are descended into.
      std::string child = canonical.empty() ? "" : (canonical == "/" ? "/" : canonical + "/") + name;
      // An error from below, which can only be the context's, aborts the whole walk.
      if (Error err = walk(joinPath(path, name), child, st.st_dev, false)) return err;
    }
    return Error();
  }
};

}  // namespace

Error walkTree(const std::string& root,
               const std::function<WalkStep(const std::string&, bool, bool)>& visit,
               const WalkOptions& options) {
  if (options.ctx && options.ctx->done()) return options.ctx->err();
  std::string real = resolvePath(options.base, root);
  std::string canonical;
  // If realpath fails, canonical stays empty and pseudo file systems are recognised only by their
  // type.
  if (char* r = ::realpath(real.c_str(), nullptr)) {
    canonical = r;
    std::free(r);
  }
  Walker w{visit, options};
  // Asked for by name, a pseudo file system is walked like any other tree.
  w.enterPseudo = (!canonical.empty() && isPseudoPath(canonical)) || isPseudoFileSystem(real);
  struct stat st {};
  dev_t dev = ::stat(real.c_str(), &st) == 0 ? st.st_dev : 0;
  return w.walk(root, canonical, dev, true);
}

Result<bool> matchPattern(const std::string& relPath, const std::string& pattern,
                          bool caseSensitive) {
  // Lowering is done per byte with std::tolower, the same way for path and pattern.
  std::string path = caseSensitive ? relPath : lower(relPath);
  std::string pat = caseSensitive ? pattern : lower(pattern);
  std::string marked;
  for (size_t i = 0; i < pat.size();) {
    if (pat.compare(i, 2, "**") == 0) {
      marked += kDeepElement;
      i += 2;
    } else {
      marked += pat[i++];
    }
  }
  return matchParts(splitSlash(path), 0, splitSlash(marked), 0);
}

std::vector<std::string> loadGitIgnorePatterns(const std::string& dir) {
  std::vector<std::string> patterns = {".git",  "node_modules", "vendor",  "dist",
                                       "build", ".idea",        ".vscode", "__pycache__",
                                       "*.pyc", ".DS_Store"};
  // A missing or unreadable .gitignore leaves just the defaults.
  std::ifstream in(joinPath(dir, ".gitignore"));
  std::string line;
  while (std::getline(in, line)) {
    std::string t = text::trimSpace(line);
    // Blank lines and comments are dropped; every other line, "!" negations included, is kept as
    // written and used as a plain pattern.
    if (!t.empty() && t[0] != '#') patterns.push_back(t);
  }
  return patterns;
}

bool matchesAnyPattern(const std::string& path, const std::vector<std::string>& patterns) {
  std::string base = baseName(path);
  for (const auto& pattern : patterns) {
    size_t b = pattern.find_first_not_of('/');
    size_t e = pattern.find_last_not_of('/');
    // A bare "/" would otherwise be found in every path and hide everything.
    if (b == std::string::npos) continue;
    std::string p = pattern.substr(b, e - b + 1);
    // The substring test comes first: "build" hides "src/build/x.go". "*.pyc" is no substring of
    // such paths, so it is matched as a glob against the last element, as with "x.pyc".
    if (path.find(p) != std::string::npos) return true;
    auto m = globMatch(p, base);
    // A glob error counts as no match.
    if (m && *m) return true;
  }
  return false;
}

bool shouldIgnore(const std::string& path, const std::string& root,
                  const std::vector<std::string>& patterns) {
  std::string rel;
  // Paths outside root are never ignored; root itself is tested as ".".
  if (!relativePath(root, path, rel)) return false;
  return matchesAnyPattern(rel, patterns);
}

}  // namespace tovi::tools
