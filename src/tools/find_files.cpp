/*
 * Runs the find_files tool. globHandler decodes and checks the parameters and loads ignore
 * patterns when asked, then passes the search to findFilesWithGlob. That function either walks the
 * whole tree for a pattern containing "**" or expands a plain glob one directory level at a time.
 * Each hit is a regular file with its modification time, and the handler sorts the hits newest
 * first and prints one path per line. GlobTool pairs the handler with its parameter schema and
 * keeps the working directory reference for every call.
 */
#include "tools/find_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "tools/glob.h"
#include "tools/params.h"

namespace tovi::tools {
namespace {

// Whole seconds plus nanoseconds of st_mtim, cast to the system clock's own tick, so any finer
// part is cut off.
std::chrono::system_clock::time_point modTime(const struct stat& st) {
  using namespace std::chrono;
  return system_clock::time_point(duration_cast<system_clock::duration>(
      seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
}

Result<std::vector<FileEntry>> findFilesWithGlob(const Context& ctx, const GlobToolParams& p,
                                                 const std::string& base,
                                                 const std::vector<std::string>& ignore) {
  std::vector<FileEntry> found;
  const std::string& dir = p.DirPath;
  if (p.Pattern.find("**") != std::string::npos) {
    Error err = walkTree(dir, [&](const std::string& path, bool isDir, bool isRegular) {
      // An ignored directory is skipped whole, so nothing beneath it is visited or matched.
      if (isDir) return shouldIgnore(path, dir, ignore) ? WalkStep::SkipDir : WalkStep::Continue;
      // The walk does not follow links, so a symbolic link is never listed on this path, only
      // regular files.
      if (!isRegular) return WalkStep::Continue;
      std::string rel;
      if (!relativePath(dir, path, rel)) return WalkStep::Continue;
      auto m = matchPattern(rel, p.Pattern, p.CaseSensitive);
      // An error from matchPattern is treated here as no match.
      if (!m || !*m || shouldIgnore(path, dir, ignore)) return WalkStep::Continue;
      struct stat st {};
      // A file whose stat fails, for instance one removed since the walk saw it, is left out.
      if (::stat(resolvePath(base, path).c_str(), &st) == 0) found.push_back({path, modTime(st)});
      return WalkStep::Continue;
    }, WalkOptions{&ctx, base});
    // The walk's only error comes from the context ending, and that aborts the search.
    if (err) return err;
    return found;
  }
  // A plain glob is matched as written: case_sensitive only applies to "**" patterns.
  auto matches = globExpand(joinPath(dir, p.Pattern), base);
  if (!matches) return wrap("error during glob search", matches.error());
  for (const auto& path : *matches) {
    struct stat st {};
    // stat follows symbolic links, so here, unlike in the walk, a link to a regular file is
    // listed; directories and dangling links are dropped.
    if (::stat(resolvePath(base, path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (shouldIgnore(path, dir, ignore)) continue;
    found.push_back({path, modTime(st)});
  }
  return found;
}

Result<std::string> globHandler(const WorkDirRef& wd, const Context& ctx, const Params& params) {
  auto dec = readParams(params);
  if (!dec) return dec.error();
  GlobToolParams p;
  if (Error err = dec->read("pattern", p.Pattern)
                      .read("dir_path", p.DirPath)
                      .read("case_sensitive", p.CaseSensitive)
                      .read("respect_git_ignore", p.RespectGitIgnore)
                      .error()) {
    return err;
  }
  if (p.DirPath.empty()) p.DirPath = ".";
  // The record's default is false, so the raw map decides: absent or null gives true, anything
  // else keeps the decoded value.
  p.RespectGitIgnore = defaultsToTrue(params, "respect_git_ignore", p.RespectGitIgnore);

  std::string base = currentDir(wd);
  struct stat st {};
  // The directory is checked first so that a missing path or a non-directory is an error rather
  // than an empty result.
  if (::stat(resolvePath(base, p.DirPath).c_str(), &st) != 0) {
    return Error(fmt::format("search path does not exist: {}", p.DirPath));
  }
  if (!S_ISDIR(st.st_mode)) {
    return Error(fmt::format("search path is not a directory: {}", p.DirPath));
  }
  std::vector<std::string> ignore;
  // Patterns come from the search directory's own .gitignore, not from any parent's.
  if (p.RespectGitIgnore) ignore = loadGitIgnorePatterns(resolvePath(base, p.DirPath));

  auto found = findFilesWithGlob(ctx, p, base, ignore);
  if (!found) return found.error();
  // stable_sort keeps files with equal times in the order found, which is lexical within each
  // directory.
  std::stable_sort(found->begin(), found->end(),
                   [](const FileEntry& a, const FileEntry& b) { return a.ModTime > b.ModTime; });
  // No match is an ordinary reply text, not an error.
  if (found->empty()) {
    return fmt::format("No files found matching pattern \"{}\" within {}", p.Pattern, p.DirPath);
  }
  std::string out = fmt::format(
      "Found {} file(s) matching \"{}\" within {}, sorted by modification time (newest first):\n",
      found->size(), p.Pattern, p.DirPath);
  for (const auto& f : *found) {
    out += f.Path;
    out += '\n';
  }
  return out;
}

}  // namespace

Tool GlobTool(WorkDirRef workDir) {
  Tool t;
  t.Name = "find_files";
  t.Description =
      "Efficiently finds files matching specific glob patterns (e.g., 'src/**/*.ts', '**/*.md'), "
      "returning paths sorted by modification time (newest first). Ideal for quickly locating "
      "files based on their name or path structure, especially in large codebases.";
  t.Parameters = objectSchema(
      {{"pattern", schemaProperty("string",
                                  "The glob pattern to match against (e.g., '**/*.py', "
                                  "'docs/*.md'). Supports ** for recursive directory matching.")},
       {"dir_path", schemaProperty("string",
                                   "Optional: The directory to search within. If omitted, "
                                   "searches the current directory.")},
       {"case_sensitive", schemaProperty("boolean",
                                         "Optional: Whether the search should be case-sensitive. "
                                         "Defaults to false.")},
       {"respect_git_ignore",
        schemaProperty("boolean",
                       "Optional: Whether to respect .gitignore patterns when finding files. "
                       "Defaults to true.")}},
      {"pattern"});
  t.Handler = [workDir](const Context& ctx, const Params& params) {
    return globHandler(workDir, ctx, params);
  };
  return t;
}

}  // namespace tovi::tools
