/*
 * Tests Context and Channel. Context cancellation runs from a parent down to all its descendants,
 * never upward. Deadlines are ended by a timer thread, which also runs done callbacks. Channel is
 * a fixed-capacity queue: trySend and tryRecv never wait, while send and recv wait until there is
 * space or an item, a timeout or context end, or close.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "base/channel.h"
#include "base/context.h"

namespace tovi {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenAndWaitersOnOtherThreads) {
  Context parent = Context::withCancel(Context::background());
  Context child = Context::withCancel(parent);
  // The grandchild's own one-hour deadline is irrelevant: it ends when the parent is canceled, and
  // its err is canceled, not deadline exceeded.
  Context grandchild = Context::withTimeout(child, 1h);
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    grandchild.wait();
    woke = true;
  });
  EXPECT_FALSE(grandchild.done());
  parent.cancel();
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(is(grandchild.err(), errCanceled()));
  EXPECT_EQ(grandchild.err().message(), "context canceled");
  EXPECT_FALSE(Context::background().done());
}

TEST(Context, CancellingAChildLeavesTheParentRunning) {
  Context parent = Context::withCancel(Context::background());
  Context child = Context::withCancel(parent);
  child.cancel();
  EXPECT_TRUE(child.done());
  EXPECT_FALSE(parent.done());
  EXPECT_FALSE(parent.err());
}

TEST(Context, DeadlineEndsTheContextAndRunsCallbacks) {
  Context ctx = Context::withTimeout(Context::background(), 30ms);
  std::atomic<int> calls{0};
  uint64_t id = ctx.onDone([&] { ++calls; });
  // The nonzero id is what removeCallback takes.
  EXPECT_NE(id, 0u);
  // waitFor returns true when the context ends within the given time.
  EXPECT_TRUE(ctx.waitFor(10s));
  // The callback runs on the timer thread; give it a moment to finish.
  for (int i = 0; i < 200 && calls == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(is(ctx.err(), errDeadlineExceeded()));
  EXPECT_EQ(ctx.err().message(), "context deadline exceeded");

  // A callback registered after the end runs at once, on the caller's thread.
  bool late = false;
  ctx.onDone([&] { late = true; });
  EXPECT_TRUE(late);
}

TEST(Context, RemovedCallbackNeverRuns) {
  Context ctx = Context::withCancel(Context::background());
  bool ran = false;
  ctx.removeCallback(ctx.onDone([&] { ran = true; }));
  ctx.cancel();
  EXPECT_FALSE(ran);
}

TEST(Context, ChildDeadlineNeverOutlivesTheParents) {
  Context parent = Context::withTimeout(Context::background(), 20ms);
  Context child = Context::withTimeout(parent, 1h);
  ASSERT_TRUE(child.deadline().has_value());
  // The child asked for an hour but gets the parent's 20ms deadline, since the earlier deadline
  // wins.
  EXPECT_EQ(*child.deadline(), *parent.deadline());
  EXPECT_TRUE(child.waitFor(10s));
}

// A deadline that passes while the program exits must not touch an error value that the
// exit has already destroyed. The handler registered between the timer and the error keeps
// the process in exit, after the error's destruction, until the deadline has passed.
TEST(ContextDeathTest, DeadlinePassingDuringExitIsHarmless) {
  // The threadsafe style starts the death test in a fresh process, which matters because this
  // statement starts the timer thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement must reach exit code 0; a crash when the late deadline fires during exit would
  // fail the test.
  EXPECT_EXIT(
      {
        (void)Context::withTimeout(Context::background(), 1h);  // starts the timer
        std::atexit([] { std::this_thread::sleep_for(100ms); });
        (void)errDeadlineExceeded().message();
        static Context* late = new Context(Context::withTimeout(Context::background(), 30ms));
        (void)late;
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Channel, DeliversInOrderAndDrainsAfterClose) {
  // Capacity 3: the fourth trySend fails at once rather than waiting.
  Channel<int> ch(3);
  EXPECT_TRUE(ch.trySend(1));
  EXPECT_TRUE(ch.trySend(2));
  EXPECT_TRUE(ch.trySend(3));
  EXPECT_FALSE(ch.trySend(4)) << "full";
  ch.close();
  // After close, sends fail but items already queued are still delivered; once drained, recv
  // returns nullopt.
  EXPECT_FALSE(ch.trySend(5)) << "closed";
  EXPECT_EQ(ch.recvFor(1s), 1);
  EXPECT_EQ(ch.tryRecv(), 2);
  EXPECT_EQ(ch.recv(Context::background()), 3);
  EXPECT_EQ(ch.recv(Context::background()), std::nullopt);
}

TEST(Channel, TimeoutAndCancellationUnblockWaiters) {
  Channel<int> ch(1);
  EXPECT_EQ(ch.recvFor(20ms), std::nullopt);

  Context ctx = Context::withCancel(Context::background());
  // got starts at 42, so ending as nullopt shows that recv returned because of the cancel.
  std::optional<int> got = 42;
  std::thread receiver([&] { got = ch.recv(ctx); });
  std::this_thread::sleep_for(20ms);
  ctx.cancel();
  receiver.join();
  EXPECT_EQ(got, std::nullopt);

  ASSERT_TRUE(ch.trySend(1));
  Context sendCtx = Context::withTimeout(Context::background(), 20ms);
  // The channel already holds its one item, so send waits until the 20ms deadline and returns
  // false; sendFor does the same with a duration.
  EXPECT_FALSE(ch.send(sendCtx, 2)) << "full until the deadline";
  EXPECT_FALSE(ch.sendFor(3, 10ms));
}

TEST(Channel, BlockedSenderProceedsWhenSpaceFrees) {
  Channel<std::string> ch(1);
  ASSERT_TRUE(ch.trySend("a"));
  // The sender waits on the full channel until the main thread takes "a", and "b" then follows in
  // order.
  std::thread sender([&] { EXPECT_TRUE(ch.send(Context::background(), "b")); });
  EXPECT_EQ(ch.recvFor(5s), "a");
  EXPECT_EQ(ch.recvFor(5s), "b");
  sender.join();
}

}  // namespace
}  // namespace tovi
