/*
 * Implements the read_many_files tool. Each include pattern is expanded to regular files: a
 * pattern with "**" walks the tree below the text before it, and any other pattern is a plain glob
 * relative to the working directory. The union of all matches, in first-seen order, is filtered by
 * the exclude and .gitignore patterns and by size, then capped in count. Each remaining file is
 * read with a size bound and binary files are dropped. The texts are joined under "--- path ---"
 * headers after a summary. ReadManyFilesTool wraps the handler with its JSON schema and binds the
 * working directory into it.
 */
#include "tools/read_many_files.h"

#include <sys/stat.h>

#include <unordered_set>

#include <fmt/format.h>

#include "tools/files.h"
#include "tools/glob.h"
#include "tools/params.h"

namespace tovi::tools {
namespace {

// Built once on first call and returned by reference; the handler copies it before appending the
// caller's own excludes.
const std::vector<std::string>& defaultExcludes() {
  static const std::vector<std::string> patterns = {
      "node_modules/**", ".git/**", "vendor/**", "dist/**", "build/**", "*.log", "*.tmp",
      "*.swp",           "*.exe",   "*.dll",     "*.so",    "*.dylib",  "*.jpg", "*.jpeg",
      "*.png",           "*.gif",   "*.pdf",     "*.zip",   "*.tar.gz"};
  return patterns;
}

bool matchGlobPattern(const std::string& path, const std::string& pattern) {
  size_t at = pattern.find("**");
  if (at != std::string::npos && pattern.find("**", at + 2) == std::string::npos) {
    std::string prefix = pattern.substr(0, at);
    std::string suffix = pattern.substr(at + 2);
    if (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    if (!suffix.empty() && suffix.front() == '/') suffix.erase(0, 1);
    if (!prefix.empty() && path.rfind(prefix, 0) != 0) return false;
    if (suffix.empty()) return true;
    auto m = globMatch(suffix, baseName(path));
    return m && *m;
  }
  auto m = globMatch(pattern, baseName(path));
  return m && *m;
}

Result<std::vector<std::string>> findFilesForPattern(const Context& ctx, const std::string& pattern,
                                                     const std::string& cwd) {
  std::vector<std::string> files;
  size_t at = pattern.find("**");
  if (at != std::string::npos) {
    std::string root = pattern.substr(0, at);
    if (!root.empty() && root.back() == '/') root.pop_back();
    if (root.empty()) root = ".";
    Error err = walkTree(root, [&](const std::string& path, bool, bool isRegular) {
      if (isRegular && matchGlobPattern(path, pattern)) files.push_back(path);
      // Every entry is visited; only matching regular files are kept, and the walk never stops
      // early.
      return WalkStep::Continue;
    }, WalkOptions{&ctx, cwd});
    if (err) return err;
    return files;
  }
  // Without "**" the pattern is a glob relative to the current directory, recursive or
  // not, so that "README.md" and "docs/*.md" name what they say.
  auto matches = globExpand(pattern, cwd);
  // A failed expansion gives no matches rather than an error, so one bad pattern does not stop the
  // others.
  if (!matches) return files;
  for (const auto& path : *matches) {
    struct stat st {};
    // Matches are relative to cwd, so they are resolved before stat. Directories and anything stat
    // fails on are dropped, and the unresolved path is what is kept and reported.
    if (::stat(resolvePath(cwd, path).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      files.push_back(path);
    }
  }
  return files;
}

Result<std::string> readManyFilesHandler(const WorkDirRef& wd, const Context& ctx,
                                         const Params& params) {
  auto dec = readParams(params);
  if (!dec) return dec.error();
  ReadManyFilesParams p;
  if (Error err = dec->read("include", p.Include)
                      .read("exclude", p.Exclude)
                      .read("recursive", p.Recursive)
                      .read("use_default_excludes", p.UseDefaultExcludes)
                      .read("respect_git_ignore", p.RespectGitIgnore)
                      .error()) {
    return err;
  }
  // The decoder leaves an absent key false; defaultsToTrue turns it back to true, as the schema's
  // defaults promise.
  p.Recursive = defaultsToTrue(params, "recursive", p.Recursive);
  p.UseDefaultExcludes = defaultsToTrue(params, "use_default_excludes", p.UseDefaultExcludes);
  p.RespectGitIgnore = defaultsToTrue(params, "respect_git_ignore", p.RespectGitIgnore);

  std::vector<std::string> excludes;
  // Default excludes come first, then the caller's; turning defaults off keeps only the caller's.
  if (p.UseDefaultExcludes) excludes = defaultExcludes();
  excludes.insert(excludes.end(), p.Exclude.begin(), p.Exclude.end());
  std::vector<std::string> ignore;
  std::string cwd = currentDir(wd);
  if (p.RespectGitIgnore) ignore = loadGitIgnorePatterns(resolvePath(cwd, "."));

  std::vector<std::string> paths;
  std::unordered_set<std::string> seen;
  // Patterns are expanded in order, and seen keeps the first occurrence of each path. A file
  // matched by both "README.md" and "*.md" is read once, at the position of its first match.
  for (const auto& pattern : p.Include) {
    auto found = findFilesForPattern(ctx, pattern, cwd);
    // A failed pattern is skipped unless the context is done, in which case its error ends the
    // call.
    if (!found && ctx.done()) return ctx.err();
    if (!found) continue;
    for (auto& path : *found) {
      // The set holds its own copy, so the path can then be moved into the list.
      if (seen.insert(path).second) paths.push_back(std::move(path));
    }
  }

  size_t skipped = 0;
  std::vector<std::string> candidates;
  for (const auto& path : paths) {
    struct stat st {};
    // Excluded, ignored and over-size files, and files stat fails on, all count as skipped; the
    // size test uses st_size before any read.
    if (matchesAnyPattern(path, excludes) || matchesAnyPattern(path, ignore) ||
        ::stat(resolvePath(cwd, path).c_str(), &st) != 0 ||
        static_cast<size_t>(st.st_size) > kMaxFileSize) {
      ++skipped;
      continue;
    }
    candidates.push_back(path);
  }
  // Past kMaxFiles the rest are counted as skipped: with 130 candidates, the first 100 are read
  // and 30 join skipped.
  if (candidates.size() > kMaxFiles) {
    skipped += candidates.size() - kMaxFiles;
    candidates.resize(kMaxFiles);
  }

  std::string content;
  std::vector<std::string> read;
  for (const auto& path : candidates) {
    // Cancellation is checked before each read, so a cancelled call returns the error and no
    // partial content.
    if (ctx.done()) return ctx.err();
    // The bound is rechecked on reading: a file may have grown since it was examined.
    auto data = readFileBounded(resolvePath(cwd, path), kMaxFileSize);
    // A failed read, a file cut at the bound, or data that binaryKind flags is skipped and adds
    // nothing to content.
    if (!data || data->truncated || binaryKind(data->data)) {
      ++skipped;
      continue;
    }
    content += fmt::format("--- {} ---\n\n", path);
    content += data->data;
    content += "\n\n";
    read.push_back(path);
  }
  // When nothing matched or everything was skipped, the answer is this fixed text, not an error.
  if (read.empty()) return std::string("No files were read based on the criteria.");

  std::string out =
      fmt::format("Successfully read and concatenated content from {} file(s).\n", read.size());
  // File names are listed only for ten files or fewer; the count always appears in the header.
  if (read.size() <= 10) {
    out += "\nProcessed Files:\n";
    for (const auto& path : read) out += fmt::format("- {}\n", path);
  }
  if (skipped > 0) {
    out += fmt::format("\nSkipped {} file(s) (excluded, too large, or binary)\n", skipped);
  }
  out += '\n';
  out += content;
  out += "\n--- End of content ---";
  return out;
}

}  // namespace

// Only include is required, with at least one item. The three flags advertise a default of true,
// which the handler applies itself.
Tool ReadManyFilesTool(WorkDirRef workDir) {
  Tool t;
  t.Name = "read_many_files";
  t.Description =
      "Reads content from multiple files specified by glob patterns. Concatenates text file "
      "content into a single string. Useful for getting an overview of a codebase, reviewing "
      "multiple files simultaneously, or gathering context from configuration files. Uses '--- "
      "{filePath} ---' separator between files.";
  Params include = schemaProperty(
      "array",
      "An array of glob patterns or paths. Examples: [\"src/**/*.ts\"], [\"README.md\", "
      "\"docs/*.md\"]");
  include["items"] = {{"type", "string"}};
  include["minItems"] = 1;
  Params exclude = schemaProperty("array",
                                  "Optional. Glob patterns for files/directories to exclude. "
                                  "Example: [\"**/*.log\", \"temp/\"]");
  exclude["items"] = {{"type", "string"}};
  auto withDefault = [](Params prop) {
    prop["default"] = true;
    return prop;
  };
  t.Parameters = objectSchema(
      {{"include", include},
       {"exclude", exclude},
       {"recursive", withDefault(schemaProperty(
                         "boolean",
                         "Optional. Whether to search recursively (primarily controlled by `**` "
                         "in glob patterns). Defaults to true."))},
       {"use_default_excludes",
        withDefault(schemaProperty("boolean",
                                   "Optional. Whether to apply default exclusion patterns (e.g., "
                                   "node_modules, .git, binary files). Defaults to true."))},
       {"respect_git_ignore",
        withDefault(schemaProperty(
            "boolean", "Optional. Whether to respect .gitignore patterns. Defaults to true."))}},
      {"include"});
  // workDir is captured by value, so every call of this tool resolves against the same
  // working-directory reference.
  t.Handler = [workDir](const Context& ctx, const Params& params) {
    return readManyFilesHandler(workDir, ctx, params);
  };
  return t;
}

}  // namespace tovi::tools
