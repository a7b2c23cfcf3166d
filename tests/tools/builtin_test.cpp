/*
 * Exercises the built-in file read, file write and command tools through their handlers, checking
 * the exact result and error strings a caller sees. File cases cover byte counts, the created
 * mode, system error reasons and the cut at kReadFileLimit with a note. Command cases cover merged
 * stdout and stderr, empty stdin, exit status in the error text, parameter type checks, timeout
 * clamping, deadline and cancellation kills, binary summaries and keeping the tail of oversized
 * output.
 */
#include "tools/builtin.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include "tools/temp_dir.h"

namespace tovi::tools {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Passes a default Context unless a test supplies one, so each case reads as a single tool call.
Result<std::string> run(const Tool& tool, const Params& p, const Context& ctx = Context()) {
  return tool.Handler(ctx, p);
}

TEST(FileTools, ReadAndWriteWithSystemReasons) {
  TempDir dir;
  auto r = run(FileWriteTool(), {{"file_path", dir.path("a.txt")}, {"content", "héllo\n"}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  // Seven bytes, because é takes two bytes in UTF-8: the count is bytes, not characters.
  EXPECT_EQ(*r, "Successfully wrote 7 bytes to " + dir.path("a.txt"));
  struct stat st {};
  ASSERT_EQ(::stat(dir.path("a.txt").c_str(), &st), 0);
  // Masking both sides with ~022 lets the check pass under a umask that only clears group and
  // other write bits.
  EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0644u & ~0022u);
  EXPECT_EQ(*run(FileReadTool(), {{"file_path", dir.path("a.txt")}}), "héllo\n");

  r = run(FileWriteTool(), {{"file_path", dir.path("a.txt")}, {"content", ""}});
  EXPECT_EQ(*r, "Successfully wrote 0 bytes to " + dir.path("a.txt"));
  EXPECT_EQ(dir.read("a.txt"), "");

  // A missing parent directory is not created; the error carries the reason from open.
  r = run(FileWriteTool(), {{"file_path", dir.path("no/dir/x")}, {"content", "x"}});
  EXPECT_EQ(r.error().message(),
            "failed to write file: open " + dir.path("no/dir/x") + ": no such file or directory");
  r = run(FileReadTool(), {{"file_path", dir.path("missing")}});
  EXPECT_EQ(r.error().message(),
            "failed to read file: open " + dir.path("missing") + ": no such file or directory");
  // Naming a directory fails at the read step, not at open.
  r = run(FileReadTool(), {{"file_path", dir.path()}});
  EXPECT_EQ(r.error().message(), "failed to read file: read " + dir.path() + ": is a directory");
}

TEST(FileTools, HugeFilesAreCutWithANote) {
  TempDir dir;
  // Exactly kReadFileLimit bytes come back whole with no note; the note appears only past the
  // limit.
  dir.write("exact.txt", std::string(kReadFileLimit, 'a'));
  EXPECT_EQ(run(FileReadTool(), {{"file_path", dir.path("exact.txt")}})->size(), kReadFileLimit);
  dir.write("big.txt", std::string(kReadFileLimit + 5000, 'b'));
  auto r = run(FileReadTool(), {{"file_path", dir.path("big.txt")}});
  ASSERT_TRUE(r.ok());
  // With 5000 bytes past the limit, everything from index kReadFileLimit on is the note counting
  // the omitted bytes.
  EXPECT_EQ(r->substr(kReadFileLimit), "\n[... file truncated: 5000 more bytes not shown ...]");

}

TEST(ExecuteCommand, OutputStatusAndDirectory) {
  TempDir dir;
  auto r = run(CommandExecTool(), {{"command", "echo one; echo two >&2; echo three; pwd; cat"},
                                   {"work_dir", dir.path()}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  // stderr lands in the result between the stdout lines, and cat returning at once shows stdin is
  // empty.
  EXPECT_EQ(*r, "one\ntwo\nthree\n" + dir.path() + "\n") << "stdin is empty";

  // A nonzero exit is an error whose message still carries the output, empty here.
  EXPECT_EQ(run(CommandExecTool(), {{"command", "exit 3"}}).error().message(),
            "command failed: exit status 3\nOutput: ");
  EXPECT_EQ(run(CommandExecTool(), {{"command", "echo partial; exit 1"}}).error().message(),
            "command failed: exit status 1\nOutput: partial\n");
  EXPECT_EQ(run(CommandExecTool(), {{"command", "   \t"}}).error().message(), "empty command");
  // timeout must be a whole number: a fraction or a string fails parsing, while 45.0 is accepted.
  EXPECT_EQ(run(CommandExecTool(), {{"command", "true"}, {"timeout", 10.5}})
                .error()
                .message()
                .rfind("failed to parse params: ", 0),
            0u);
  EXPECT_EQ(run(CommandExecTool(), {{"command", "true"}, {"timeout", "10"}})
                .error()
                .message()
                .rfind("failed to parse params: ", 0),
            0u);
  EXPECT_TRUE(run(CommandExecTool(), {{"command", "true"}, {"timeout", 45.0}}).ok());
  r = run(CommandExecTool(), {{"command", "pwd"}, {"work_dir", dir.path("missing")}});
  EXPECT_EQ(r.error().message().rfind("command failed: chdir " + dir.path("missing"), 0), 0u)
      << r.error().message();
}

TEST(ExecuteCommand, TimeoutIsClamped) {
  // Zero and negative requests fall back to 30 seconds; anything above 300 is held at 300.
  for (auto [requested, want] : std::vector<std::pair<int, int>>{
           {0, 30}, {-5, 30}, {1, 1}, {45, 45}, {300, 300}, {301, 300}, {100000, 300}}) {
    EXPECT_EQ(commandTimeout(requested), want) << requested;
  }
}

TEST(ExecuteCommand, DeadlineKillsAndReportsWhatWasPrinted) {
  auto start = Clock::now();
  // The deadline kills the sleep, and the message keeps what was printed before it.
  auto r = run(CommandExecTool(), {{"command", "echo started; sleep 30"}, {"timeout", 1}});
  EXPECT_EQ(r.error().message(), "command timeout after 1 seconds\nOutput: started\n");
  EXPECT_LT(Clock::now() - start, 20s);
}

TEST(ExecuteCommand, CancellationKillsTheChild) {
  TempDir dir;
  Context ctx = Context::withCancel(Context::background());
  // Cancels only once the command has created the running file, polling at most 2000 times every
  // 10 ms, so the child has surely started.
  std::thread canceller([&] {
    // Cancel once the command has shown it is running.
    for (int i = 0; i < 2000 && !std::filesystem::exists(dir.path("running")); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    ctx.cancel();
  });
  auto r = run(CommandExecTool(),
               {{"command", "echo up; touch " + dir.path("running") + "; sleep 30; touch " +
                                dir.path("after")}},
               ctx);
  canceller.join();
  EXPECT_EQ(r.error().message(), "command failed: context canceled\nOutput: up\n");
  // No after file shows the child was killed rather than left to finish its sleep.
  EXPECT_FALSE(std::filesystem::exists(dir.path("after")));
}

TEST(ExecuteCommand, BinaryOutputIsNamedNotSent) {
  auto r = run(CommandExecTool(), {{"command", "head -c 3000000 /dev/zero"}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  // Zero bytes are summarised by size and kind instead of being returned.
  EXPECT_EQ(*r, "[binary output not shown: 3000000 bytes, zero bytes]");
  // A failed command's message gets the same summary, here as generic binary data.
  r = run(CommandExecTool(), {{"command", "printf 'ELF?\\177ELF\\0\\0\\0'; exit 4"}});
  EXPECT_EQ(r.error().message(),
            "command failed: exit status 4\nOutput: [binary output not shown: 11 bytes, binary data]");
}

TEST(ExecuteCommand, HugeOutputKeepsTheEndWithANote) {
  auto r = run(CommandExecTool(),
               {{"command", "head -c 3000000 /dev/zero | tr '\\0' x; echo; echo LAST"}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The output is 3000000 x bytes, a newline and "LAST\n", 3000006 bytes in all; everything before
  // the last kCommandOutputLimit bytes is counted in the note.
  std::string note = "[... " + std::to_string(3000006 - kCommandOutputLimit) +
                     " bytes of earlier output omitted ...]\n";
  EXPECT_EQ(r->substr(0, note.size()), note);
  EXPECT_EQ(r->size(), note.size() + kCommandOutputLimit);
  EXPECT_EQ(r->substr(r->size() - 5), "LAST\n");
}

}  // namespace
}  // namespace tovi::tools
