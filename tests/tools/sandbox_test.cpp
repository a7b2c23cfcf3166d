/*
 * Checks that a CommandScope built from the probed sandbox program makes CommandExecTool run
 * commands on a read-only file system, and that without a scope the same tool writes normally. The
 * sandboxed test is skipped, with probeSandbox's reason, when no sandbox program is found.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "tools/builtin.h"
#include "tools/command_scope.h"

namespace tovi::tools {
namespace {

using testing::TempDir;

// A command nobody looked at runs with the file system read-only: its writes fail and the
// file stays as it was, while reading still works.
TEST(ReadOnlySandbox, WritesFailAndLeaveTheFileUntouched) {
  SandboxProbe probe = probeSandbox();
  if (probe.program.empty()) GTEST_SKIP() << probe.why;
  TempDir dir;
  std::string file = dir.write("app.conf", "original\n");
  Tool tool = CommandExecTool();

  // The scope stays alive to the end of the test, so both commands run under it, and exitStatus
  // changes to match each command in turn.
  CommandScope scope(probe.program);
  auto wrote = tool.Handler(
      Context::background(),
      {{"command", "echo changed > app.conf; echo new > other"}, {"work_dir", dir.path()}});
  ASSERT_FALSE(wrote.ok());
  // The failure must come from the file system itself, so the error text has to name it.
  EXPECT_NE(wrote.error().message().find("Read-only file system"), std::string::npos)
      << wrote.error().message();
  EXPECT_EQ(dir.read("app.conf"), "original\n");
  // Both redirects must be refused: app.conf keeps its text and other is never created.
  EXPECT_FALSE(std::filesystem::exists(dir.path("other")));
  ASSERT_TRUE(scope.exitStatus());
  EXPECT_NE(*scope.exitStatus(), 0);

  auto read =
      tool.Handler(Context::background(), {{"command", "cat app.conf"}, {"work_dir", dir.path()}});
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(*read, "original\n");
  EXPECT_EQ(scope.exitStatus(), 0);
}

TEST(ReadOnlySandbox, WithoutAScopeCommandsWriteAsUsual) {
  TempDir dir;
  auto wrote = CommandExecTool().Handler(
      Context::background(), {{"command", "echo changed > f"}, {"work_dir", dir.path()}});
  ASSERT_TRUE(wrote.ok()) << wrote.error().message();
  EXPECT_EQ(dir.read("f"), "changed\n");
}

}  // namespace
}  // namespace tovi::tools
