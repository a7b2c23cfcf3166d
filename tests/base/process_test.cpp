/*
 * Tests runProcess and Process, which start a program from an argument vector, with no shell
 * unless one is named, and collect its exit status and output under a Context. Options set the
 * working directory, extra environment, stdin text, whether stderr joins stdout, and an output cap
 * that keeps either the first or the last bytes. When the context ends, the child's process group
 * is killed and the context's error is returned. runProcessCapture still hands back the output
 * written before that. Process::start instead exposes pipe file descriptors for talking to the
 * child directly, and closeStdin lets it finish before wait.
 */
#include "base/process.h"

#include <gtest/gtest.h>

#include <thread>

namespace tovi {
namespace {

using namespace std::chrono_literals;

// Runs the script through sh -c, so tests can use pipes, redirection and background jobs.
ProcessOptions sh(const std::string& script) {
  ProcessOptions o;
  o.args = {"sh", "-c", script};
  return o;
}

TEST(Process, CapturesSeparatelyOrCombinedInWriteOrder) {
  // A non-zero exit is not a run failure: the result is ok, the code lands in exitCode, and
  // exitError turns it into an Error.
  auto sep = runProcess(Context::background(), sh("echo out; echo err >&2; exit 3"));
  ASSERT_TRUE(sep.ok()) << sep.error().message();
  EXPECT_EQ(sep->out, "out\n");
  EXPECT_EQ(sep->err, "err\n");
  EXPECT_EQ(sep->exitCode, 3);
  EXPECT_EQ(exitError(*sep).message(), "exit status 3");

  auto opts = sh("echo one; echo two >&2; echo three");
  // With combineOutput, both streams go to out in the order they were written, and err is left
  // unused.
  opts.combineOutput = true;
  auto comb = runProcess(Context::background(), opts);
  ASSERT_TRUE(comb.ok());
  EXPECT_EQ(comb->out, "one\ntwo\nthree\n");
  EXPECT_TRUE(comb->success());
}

TEST(Process, ArgumentsAreNeverInterpretedAndDirEnvInputApply) {
  ProcessOptions o;
  // printf receives "$(echo no)" literally, because no shell expands the arguments.
  o.args = {"printf", "%s|", "$(echo no)", "a b"};
  auto r = runProcess(Context::background(), o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "$(echo no)|a b|");

  // cat copies the given input after the directory and variable lines. There is no final newline
  // because the input has none.
  auto d = sh("pwd; echo \"$TOVI_X\"; cat");
  d.dir = "/tmp";
  d.extraEnv = {"TOVI_X=42"};
  d.input = "from stdin";
  r = runProcess(Context::background(), d);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "/tmp\n42\nfrom stdin");
}

TEST(Process, MissingProgramIsAnError) {
  ProcessOptions o;
  o.args = {"tovi-no-such-program"};
  auto r = runProcess(Context::background(), o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "exec: \"tovi-no-such-program\": executable file not found in $PATH");
}

TEST(Process, KilledWhenTheContextEnds) {
  auto start = Clock::now();
  Context ctx = Context::withTimeout(Context::background(), 100ms);
  // The shell leaves a background sleep running. Returning well under 30 seconds shows that the
  // child's own children were killed too.
  auto r = runProcess(ctx, sh("sleep 30 & sleep 30"));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(is(r.error(), errDeadlineExceeded()));
  EXPECT_LT(Clock::now() - start, 20s) << "the whole process group was killed";

  // Cancelling from another thread after 50ms must report errCanceled, which is distinct from the
  // deadline error above.
  Context cancelled = Context::withCancel(Context::background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    cancelled.cancel();
  });
  r = runProcess(cancelled, sh("sleep 30"));
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(is(r.error(), errCanceled()));
}

TEST(Process, OutputLimitKeepsTheStart) {
  // Writes 100000 bytes; only the first 1000 are kept, and truncated is set.
  auto o = sh("head -c 100000 /dev/zero | tr '\\0' x");
  o.outputLimit = 1000;
  auto r = runProcess(Context::background(), o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out.size(), 1000u);
  EXPECT_TRUE(r->truncated);
}

TEST(Process, TailLimitKeepsTheMostRecentBytesAndCountsTheRest) {
  // Writes 100003 bytes in all. The last 1000 are kept, so they end in "END", and outDropped
  // counts the 99003 discarded.
  auto o = sh("head -c 100000 /dev/zero | tr '\\0' x; printf END");
  o.outputLimit = 1000;
  o.keepTail = true;
  auto r = runProcess(Context::background(), o);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->out.size(), 1000u);
  EXPECT_EQ(r->out.substr(997), "END");
  EXPECT_EQ(r->outDropped, 100003u - 1000u);
  EXPECT_TRUE(r->truncated);
}

TEST(Process, CaptureKeepsOutputOfAKilledChild) {
  Context ctx = Context::withTimeout(Context::background(), 200ms);
  ProcessOutput out;
  // The deadline error comes back together with the output written before the kill.
  Error err = runProcessCapture(ctx, sh("echo before; sleep 30"), out);
  EXPECT_TRUE(is(err, errDeadlineExceeded()));
  EXPECT_EQ(out.out, "before\n");
}

TEST(Process, StartedChildSpeaksOverPipes) {
  ProcessOptions o;
  o.args = {"cat"};
  // Process::Pipes{} asks for pipes on the child's standard streams, reachable through stdinFd and
  // stdoutFd.
  auto p = Process::start(o, Process::Pipes{});
  ASSERT_TRUE(p.ok());
  auto& proc = **p;
  ASSERT_EQ(::write(proc.stdinFd(), "ping\n", 5), 5);
  // The buffer is zeroed so EXPECT_STREQ finds a terminator after the 5 bytes read.
  char buf[16] = {};
  ASSERT_EQ(::read(proc.stdoutFd(), buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "ping\n");
  // Closing stdin gives cat end of input, so it exits and wait returns 0.
  proc.closeStdin();
  EXPECT_EQ(proc.wait(), 0);
}

}  // namespace
}  // namespace tovi
