// The two background helpers: threads reaped once they end, and the newest-state-wins
// worker that saving relies on.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/background.h"

namespace tovi {
namespace {

using namespace std::chrono_literals;

TEST(BackgroundTasksTest, EndedThreadsAreReapedAndTheRestJoinedAtTheEnd) {
  std::atomic<int> ran{0};
  BackgroundTasks tasks;
  tasks.start([&] { ++ran; });
  for (int i = 0; i < 2000 && tasks.size() > 0; ++i) {
    std::this_thread::sleep_for(1ms);
    tasks.reap();
  }
  EXPECT_EQ(tasks.size(), 0u);
  EXPECT_EQ(ran, 1);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  tasks.start([&] {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
    ++ran;
  });
  EXPECT_EQ(tasks.size(), 1u);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  tasks.joinAll();
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(tasks.size(), 0u);
}

// Jobs given while one runs: the one running finishes, only the newest of the waiting
// ones follows, and wait() returns once it has run.
TEST(LatestJobTest, RunsInOrderKeepsOnlyTheNewestWaitingJobAndWaitsForTheLast) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::vector<int> ran;
  std::atomic<bool> firstStarted{false};
  LatestJob saves;
  saves.submit([&] {
    firstStarted = true;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
    ran.push_back(1);
  });
  for (int i = 0; i < 2000 && !firstStarted; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(firstStarted);
  for (int n = 2; n <= 4; ++n) {
    saves.submit([&, n] {
      std::lock_guard lock(mu);
      ran.push_back(n);
    });
  }
  EXPECT_TRUE(saves.busy());
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  saves.wait();
  EXPECT_FALSE(saves.busy());
  EXPECT_EQ(ran, (std::vector<int>{1, 4}));

  // Idle again: a new job starts a new thread and is not lost at the end.
  saves.submit([&] { ran.push_back(5); });
  saves.wait();
  EXPECT_EQ(ran, (std::vector<int>{1, 4, 5}));
}

}  // namespace
}  // namespace tovi
