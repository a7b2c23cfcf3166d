/*
 * Tests sys::writeFileAtomic, which replaces a file's whole content with the given mode and
 * returns an Error that names the failed step and path. Counting directory entries shows that no
 * temporary file stays behind, either after success or after a failed rename.
 */
#include "base/sys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace tovi {
namespace {

namespace fs = std::filesystem;

// Counts the entries directly under dir; a leftover temporary file would raise the count.
size_t entries(const std::string& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(WriteFileAtomic, ReplacesWholeWithItsModeAndLeavesNothingBehindOnFailure) {
  testing::TempDir tmp;
  std::string path = tmp.path("state.json");
  ASSERT_FALSE(sys::writeFileAtomic(path, "first", 0600));
  ASSERT_FALSE(sys::writeFileAtomic(path, "second", 0600));
  EXPECT_EQ(tmp.read("state.json"), "second");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entries(tmp.path()), 1u);

  // A directory in the way: the rename fails and the temporary file goes.
  fs::create_directory(tmp.path("taken"));
  tmp.write("taken/inside", "x");
  Error err = sys::writeFileAtomic(tmp.path("taken"), "data", 0600);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("rename " + tmp.path("taken") + ": ", 0), 0u) << err.message();
  // The two entries are state.json and the directory "taken".
  EXPECT_EQ(entries(tmp.path()), 2u);

  err = sys::writeFileAtomic(tmp.path("missing/state.json"), "data", 0600);
  EXPECT_EQ(err.message(),
            "open " + tmp.path("missing/state.json") + ": no such file or directory");
}

}  // namespace
}  // namespace tovi
