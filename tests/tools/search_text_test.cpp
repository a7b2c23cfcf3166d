/*
 * Exercises the ripgrep-backed search tool at each stage: building the argument list, planning
 * roots and exclusion globs, running rg and grouping its JSON output by file, and reporting
 * failures. Most tests run the real rg through search. Others put an executable script named rg
 * first on PATH, or point PATH nowhere, to control which program the tool finds. ScopedChdir and
 * ScopedPath change process-wide state and undo it in their destructors.
 */
#include "tools/search_text.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "tools/temp_dir.h"

namespace tovi::tools {
namespace {

using testing::TempDir;

// Runs the tool with no shared WorkDir, so a relative or missing dir_path resolves against the
// process's current directory, and the output then names the root as ".".
Result<std::string> search(const Params& p, const Context& ctx = Context()) {
  return RipGrepTool().Handler(ctx, p);
}

TEST(SearchText, ArgumentLists) {
  RipGrepToolParams p;
  p.Pattern = "-foo";
  // With only a pattern, the defaults are ignore-case, the fixed set of exclusion globs and four
  // threads; the pattern follows --regexp, so its leading dash is not read as an option.
  EXPECT_EQ(buildRipgrepArgs(p, "."),
            (std::vector<std::string>{"--json", "--ignore-case",    "--regexp",  "-foo",
                                      "--glob", "!node_modules/**", "--glob",    "!.git/**",
                                      "--glob", "!vendor/**",       "--glob",    "!dist/**",
                                      "--glob", "!build/**",        "--glob",    "!*.log",
                                      "--glob", "!*.tmp",           "--threads", "4",
                                      "."}));
  p.CaseSensitive = true;
  p.FixedStrings = true;
  p.Context = 2;
  p.After = 1;
  p.Before = 3;
  p.NoIgnore = true;
  p.Include = "*.go";
  // CaseSensitive drops --ignore-case, FixedStrings replaces --regexp, NoIgnore drops the default
  // exclusion globs and Include adds its own glob; the three context counts pass through as given.
  EXPECT_EQ(buildRipgrepArgs(p, "src"),
            (std::vector<std::string>{"--json", "--fixed-strings", "-foo", "--context", "2",
                                      "--after-context", "1", "--before-context", "3",
                                      "--no-ignore", "--glob", "*.go", "--threads", "4", "src"}));
}

TEST(SearchText, StaysOutOfPseudoFileSystemsUnlessAskedFor) {
  // The whole host: run from "/" with the kernel's own trees left out.
  for (auto [path, cwd] : {std::pair<std::string, std::string>{"/", ""}, {".", "/"}, {"/etc/..", ""}}) {
    // Each spelling resolves to the root directory, so the plan searches / from / and adds globs
    // that leave out /proc, /sys, /dev and /run.
    SearchPlan plan = planSearch(path, cwd);
    EXPECT_EQ(plan.roots, std::vector<std::string>{"/"}) << path;
    EXPECT_EQ(plan.dir, "/");
    for (const char* g : {"!/proc", "!/sys", "!/dev", "!/run"}) {
      EXPECT_NE(std::find(plan.globs.begin(), plan.globs.end(), g), plan.globs.end()) << g;
    }
  }
  // Inside one of them, or in an ordinary tree, the path is searched as given.
  TempDir dir;
  for (auto [path, cwd] : {std::pair<std::string, std::string>{"/proc/self", ""},
                           {"sys", "/"},
                           {dir.path(), ""},
                           {".", dir.path()}}) {
    // Nothing is rewritten here: roots holds the path unchanged, dir is the cwd passed in, and no
    // globs are added, even for sys relative to /.
    SearchPlan plan = planSearch(path, cwd);
    EXPECT_EQ(plan.roots, std::vector<std::string>{path});
    EXPECT_EQ(plan.dir, cwd);
    EXPECT_TRUE(plan.globs.empty()) << path;
  }
}

TEST(SearchText, SearchesFromTheSharedDirectory) {
  TempDir dir;
  dir.write("src/a.txt", "needle here\n");
  auto wd = std::make_shared<WorkDir>();
  wd->set(dir.path());
  // The relative dir_path src resolves against the directory set on the WorkDir, yet the output
  // shows the path as given, both in the header and on the File: line.
  auto r = RipGrepTool(wd).Handler(Context::background(), {{"pattern", "needle"}, {"dir_path", "src"}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "Found 1 match for pattern \"needle\" in src:\n---\nFile: src/a.txt\nL1: needle here\n---\n");
}

TEST(SearchText, MatchesGroupedByFileWithoutContextLines) {
  TempDir dir;
  // Ripgrep applies the exclusion globs relative to its working directory.
  testing::ScopedChdir cd(dir.path());
  dir.write("b.txt", "alpha\nneedle one\r\nbeta\nNEEDLE two\n");
  dir.write("a.txt", "needle three\n");
  dir.write("node_modules/x.txt", "needle hidden\n");
  auto r = search({{"pattern", "needle"}, {"context", 2}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r,
            "Found 3 matches for pattern \"needle\" in .:\n---\n"
            "File: ./a.txt\nL1: needle three\n---\n"
            "File: ./b.txt\nL2: needle one\nL4: NEEDLE two\n---\n");

  r = search({{"pattern", "needle t"}, {"dir_path", "."}, {"case_sensitive", true}});
  ASSERT_TRUE(r.ok());
  // Only the header is compared: with case_sensitive set, needle t matches "needle three" but not
  // "NEEDLE two".
  EXPECT_EQ(r->substr(0, r->find(':')), "Found 1 match for pattern \"needle t\" in .");

  r = search({{"pattern", "hidden"}});
  EXPECT_EQ(*r, "No matches found for pattern \"hidden\" in .");
  // no_ignore lifts the default exclusions, so the file under node_modules is found.
  r = search({{"pattern", "hidden"}, {"no_ignore", true}});
  EXPECT_NE(r->find("Found 1 match "), std::string::npos) << *r;
}

TEST(SearchText, FailuresCarryRipgrepsExplanation) {
  TempDir dir;
  // An unbalanced parenthesis is an invalid regex, so rg exits with status 2 and its stderr is
  // appended after "Stderr: ".
  auto r = search({{"pattern", "("}, {"dir_path", dir.path()}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("ripgrep failed: exit status 2\nStderr: ", 0), 0u);
  EXPECT_NE(r.error().message().find("regex"), std::string::npos) << r.error().message();

  Context cancelled = Context::withCancel(Context::background());
  cancelled.cancel();
  // A context cancelled before the call fails with its own message instead of an exit status.
  r = search({{"pattern", "x"}, {"dir_path", dir.path()}}, cancelled);
  EXPECT_EQ(r.error().message().rfind("ripgrep failed: context canceled", 0), 0u);
}

// Restores PATH when a test has put a directory of fakes in front.
class ScopedPath {
 public:
  // Saves the current PATH and replaces it; an unset PATH is saved, and later restored, as empty.
  explicit ScopedPath(const std::string& value) {
    const char* old = getenv("PATH");
    saved_ = old ? old : "";
    setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() { setenv("PATH", saved_.c_str(), 1); }
  // Copying is deleted so that exactly one object restores PATH.
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::string saved_;
};

TEST(SearchText, ErrorsBesideMatchesKeepTheMatches) {
  TempDir dir;
  // A missing directory makes rg exit with status 2 and find nothing, and this is reported as a
  // failure; the case below differs only in having a match.
  auto r = search({{"pattern", "needle"}, {"dir_path", dir.path("missing")}});
  EXPECT_EQ(r.error().message().rfind("ripgrep failed: exit status 2\nStderr: ", 0), 0u);

  // As root nothing is unreadable, so a stand-in reports a match and an unreadable file
  // the way ripgrep does.
  std::string fake =
      dir.write("bin/rg",
                "#!/bin/sh\n"
                "printf '%s\\n' '{\"type\":\"match\",\"data\":{\"path\":{\"text\":\"ok.txt\"},"
                "\"lines\":{\"text\":\"needle\\n\"},\"line_number\":1}}'\n"
                "echo 'secret.txt: Permission denied (os error 13)' >&2\n"
                "exit 2\n");
  // The script must be executable for the PATH lookup to run it.
  ASSERT_EQ(::chmod(fake.c_str(), 0755), 0);
  ScopedPath path(dir.path("bin"));
  // Exit status 2 with at least one parsed match counts as success: the matches are formatted and
  // a note about unsearchable files is appended.
  r = search({{"pattern", "needle"}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r,
            "Found 1 match for pattern \"needle\" in .:\n---\nFile: ok.txt\nL1: needle\n---\n"
            "\nNote: some files could not be searched (ripgrep reported errors).");
}

TEST(SearchText, NotInstalledHint) {
  // With rg absent from PATH, the tool returns an install hint rather than running anything.
  ScopedPath path("/nonexistent");
  auto r = search({{"pattern", "x"}});
  EXPECT_EQ(r.error().message(),
            "ripgrep (rg) not found in PATH. Please install ripgrep: "
            "https://github.com/BurntSushi/ripgrep#installation");
}

TEST(SearchText, MatchLimitAndWordForms) {
  std::vector<RipGrepMatch> one = {{"f", 1, "x"}};
  // A single match takes the singular word "match" in the header.
  EXPECT_EQ(formatRipgrepResults(one, "x", ".", false),
            "Found 1 match for pattern \"x\" in .:\n---\nFile: f\nL1: x\n---\n");

  TempDir dir;
  std::string lines;
  for (int i = 0; i < 20001; ++i) lines += "hit\n";
  dir.write("many.txt", lines);
  auto r = search({{"pattern", "hit"}, {"dir_path", dir.path()}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->substr(0, r->find('\n')),
            "Found 20000 matches for pattern \"hit\" in " + dir.path() +
                " (results limited to 20000 matches for performance):");
  EXPECT_NE(r->find("L20000: hit\n"), std::string::npos);
  EXPECT_EQ(r->find("L20001: hit\n"), std::string::npos);

  std::vector<RipGrepMatch> parsed;
  // The parser skips the begin event, the non-JSON line and the empty line, keeping only the match
  // event, and it trims every trailing CR and LF from the line text.
  parseRipgrepJSON(
      "{\"type\":\"begin\",\"data\":{}}\nnot json\n\n"
      "{\"type\":\"match\",\"data\":{\"path\":{\"text\":\"p\"},\"lines\":{\"text\":\"l\\r\\n\\n\"},"
      "\"line_number\":7}}\n",
      parsed);
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0].FilePath, "p");
  EXPECT_EQ(parsed[0].LineNumber, 7);
  EXPECT_EQ(parsed[0].Line, "l");
}

}  // namespace
}  // namespace tovi::tools
