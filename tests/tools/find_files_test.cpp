#include <sys/stat.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include "tools/find_files.h"
#include "tools/glob.h"
#include "tools/read_many_files.h"
#include "tools/temp_dir.h"

namespace tovi::tools {
namespace {

using testing::ScopedChdir;
using testing::TempDir;

Result<std::string> findFiles(Params p) {
  return GlobTool().Handler(Context::background(), p);
}

Result<std::string> readMany(Params p) {
  return ReadManyFilesTool().Handler(Context::background(), p);
}

void setMtime(const std::string& path, time_t secs) {
  timeval times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

TEST(Glob, ElementMatchingAndDeepPatterns) {
  struct Case {
    std::string pattern, name;
    bool want;
  };
  for (const Case& c : {Case{"*.go", "main.go", true}, Case{"*.go", "a/main.go", false},
                        Case{"m?in.[a-h]o", "main.go", true}, Case{"[^a-m]*", "zeta", true},
                        Case{"[^a-m]*", "beta", false}, Case{"\\*", "*", true}}) {
    auto m = globMatch(c.pattern, c.name);
    ASSERT_TRUE(m.ok()) << c.pattern;
    EXPECT_EQ(*m, c.want) << c.pattern << " " << c.name;
  }
  EXPECT_EQ(globMatch("[a-", "a").error().message(), "syntax error in pattern");

  EXPECT_TRUE(*matchPattern("main.go", "**/*.go", true)) << "** may stand for no level";
  EXPECT_TRUE(*matchPattern("src/a/b/main.go", "src/**/*.go", true));
  EXPECT_FALSE(*matchPattern("lib/a/main.go", "src/**/*.go", true));
  EXPECT_TRUE(*matchPattern("SRC/Main.GO", "src/**/*.go", false));
  EXPECT_FALSE(*matchPattern("SRC/Main.GO", "src/**/*.go", true));
  EXPECT_FALSE(matchPattern("a/b", "**/[b", true).ok());

  EXPECT_TRUE(shouldIgnore("/r/x/node_modules/p.js", "/r/x", {"node_modules"}));
  EXPECT_TRUE(shouldIgnore("/r/x/rebuild.sh", "/r/x", {"build"})) << "plain substring test";
  EXPECT_FALSE(shouldIgnore("/elsewhere/node_modules/p.js", "/r/x", {"node_modules"}));
  EXPECT_TRUE(shouldIgnore("/r/x/a/cache.pyc", "/r/x", {"/*.pyc/"}));
}

TEST(FindFiles, NewestFirstWithIgnoresAndCaseFoldingOnlyForDeepPatterns) {
  TempDir dir;
  setMtime(dir.write("src/old.txt", "o"), 1000000);
  setMtime(dir.write("src/deep/new.txt", "n"), 2000000);
  dir.write("node_modules/pkg/dep.txt", "d");
  dir.write("skipme/x.txt", "s");
  dir.write(".gitignore", "# comment\n\n  skipme/  \n");
  dir.write("README.md", "r");

  auto r = findFiles({{"pattern", "**/*.TXT"}, {"dir_path", dir.path()}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "Found 2 file(s) matching \"**/*.TXT\" within " + dir.path() +
                    ", sorted by modification time (newest first):\n" +
                    dir.path("src/deep/new.txt") + "\n" + dir.path("src/old.txt") + "\n");

  r = findFiles({{"pattern", "**/*.txt"}, {"dir_path", dir.path()}, {"case_sensitive", true}});
  ASSERT_TRUE(r.ok());
  EXPECT_NE(r->find("Found 2 file(s)"), std::string::npos) << *r;

  r = findFiles({{"pattern", "**/*.txt"}, {"dir_path", dir.path()}, {"respect_git_ignore", false}});
  ASSERT_TRUE(r.ok());
  EXPECT_NE(r->find("Found 4 file(s)"), std::string::npos) << *r;
  EXPECT_NE(r->find(dir.path("node_modules/pkg/dep.txt")), std::string::npos);

  // A plain glob is always case-sensitive.
  r = findFiles({{"pattern", "readme.MD"}, {"dir_path", dir.path()}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "No files found matching pattern \"readme.MD\" within " + dir.path());
  r = findFiles({{"pattern", "src/*.txt"}, {"dir_path", dir.path()}});
  ASSERT_TRUE(r.ok());
  EXPECT_NE(r->find("Found 1 file(s)"), std::string::npos) << *r;
}

TEST(FindFiles, SearchRootAndPatternErrors) {
  TempDir dir;
  std::string file = dir.write("f.txt", "x");
  EXPECT_EQ(findFiles({{"pattern", "*"}, {"dir_path", file}}).error().message(),
            "search path is not a directory: " + file);
  EXPECT_EQ(findFiles({{"pattern", "*"}, {"dir_path", dir.path("nope")}}).error().message(),
            "search path does not exist: " + dir.path("nope"));
  EXPECT_EQ(findFiles({{"pattern", "[x"}, {"dir_path", dir.path()}}).error().message(),
            "error during glob search: syntax error in pattern");
  EXPECT_EQ(findFiles({{"pattern", 3}}).error().message().rfind("failed to parse params: ", 0), 0u);
}

TEST(ReadManyFiles, ConcatenatesWithSeparatorsAndCountsSkips) {
  TempDir dir;
  ScopedChdir cd(dir.path());
  dir.write("README.md", "readme\n");
  dir.write("docs/a.md", "alpha");
  dir.write("docs/b.md", "");
  dir.write("docs/c.log", "log");
  dir.write("docs/bin.md", std::string("bin\0ary", 7));

  auto r = readMany({{"include", {"README.md", "docs/*.md", "docs/a.md"}}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r,
            "Successfully read and concatenated content from 3 file(s).\n"
            "\nProcessed Files:\n- README.md\n- docs/a.md\n- docs/b.md\n"
            "\nSkipped 1 file(s) (excluded, too large, or binary)\n"
            "\n"
            "--- README.md ---\n\nreadme\n\n\n"
            "--- docs/a.md ---\n\nalpha\n\n"
            "--- docs/b.md ---\n\n\n\n"
            "\n--- End of content ---");
}

TEST(ReadManyFiles, BinaryProbeAndSizeBoundaries) {
  TempDir dir;
  ScopedChdir cd(dir.path());
  std::string probe(8192 + 10, 'a');
  probe[8191] = '\0';
  dir.write("data/zero8191.txt", probe);
  probe[8191] = 'a';
  probe[8192] = '\0';
  dir.write("data/zero8192.txt", probe);
  dir.write("data/max.txt", std::string(kMaxFileSize, 'm'));
  dir.write("data/over.txt", std::string(kMaxFileSize + 1, 'o'));
  dir.write("data/skip.log", "x");

  auto r = readMany({{"include", {"data/**"}}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_NE(r->find("from 2 file(s)"), std::string::npos);
  EXPECT_NE(r->find("- data/max.txt\n- data/zero8192.txt\n"), std::string::npos);
  EXPECT_NE(r->find("\nSkipped 3 file(s) (excluded, too large, or binary)\n"), std::string::npos);
  EXPECT_EQ(r->find("--- data/zero8191.txt ---"), std::string::npos);
  EXPECT_EQ(r->find("--- data/over.txt ---"), std::string::npos);

  EXPECT_EQ(*readMany({{"include", {"nothing/**/*.c"}}}),
            "No files were read based on the criteria.");
  EXPECT_EQ(readMany({{"include", "data/max.txt"}})
                .error()
                .message()
                .rfind("failed to parse params: ", 0),
            0u);
}

TEST(ReadManyFiles, IgnoreDefaultsAndTheFileLimit) {
  TempDir dir;
  ScopedChdir cd(dir.path());
  dir.write("node_modules/pkg/index.js", "module");
  dir.write("src/app.js", "app");
  auto r = readMany({{"include", {"**/*.js"}}});
  ASSERT_TRUE(r.ok());
  EXPECT_NE(r->find("from 1 file(s)"), std::string::npos) << *r;
  EXPECT_NE(r->find("Skipped 1 file(s)"), std::string::npos) << *r;

  // The "node_modules/**" exclusion alone does not match a path, so the file is read.
  r = readMany({{"include", {"**/*.js"}}, {"respect_git_ignore", false}});
  ASSERT_TRUE(r.ok());
  EXPECT_NE(r->find("--- node_modules/pkg/index.js ---"), std::string::npos) << *r;

  for (int i = 0; i < 150; ++i) dir.write("many/f" + std::to_string(1000 + i) + ".txt", "x");
  r = readMany({{"include", {"many/*.txt"}}});
  ASSERT_TRUE(r.ok());
  EXPECT_NE(r->find("from 100 file(s).\n\nSkipped 50 file(s)"), std::string::npos);
  EXPECT_EQ(r->find("Processed Files"), std::string::npos);
  EXPECT_NE(r->find("--- many/f1099.txt ---"), std::string::npos);
  EXPECT_EQ(r->find("--- many/f1100.txt ---"), std::string::npos);
}

}  // namespace
}  // namespace tovi::tools
