// Threads started for work that ends by itself, kept so that none is left running
// unjoined: the ones that have ended are joined whenever another starts (or on reap()),
// and every one by joinAll() or the destructor, which wait for them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tovi {

class BackgroundTasks {
 public:
  BackgroundTasks() = default;
  ~BackgroundTasks() { joinAll(); }
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;

  void start(std::function<void()> body) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread t([body = std::move(body), done] {
      body();
      done->store(true);
    });
    std::vector<std::thread> ended = takeEnded();
    {
      std::lock_guard lock(mu_);
      tasks_.push_back(Task{std::move(t), std::move(done)});
    }
    for (auto& e : ended) e.join();
  }

  void reap() {
    for (auto& e : takeEnded()) e.join();
  }

  void joinAll() {
    std::vector<Task> all;
    {
      std::lock_guard lock(mu_);
      all.swap(tasks_);
    }
    for (auto& t : all) t.thread.join();
  }

  // Started and not yet joined (some may have ended).
  size_t size() const {
    std::lock_guard lock(mu_);
    return tasks_.size();
  }

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  // Joined outside the lock: a body may itself start a task.
  std::vector<std::thread> takeEnded() {
    std::vector<std::thread> ended;
    std::lock_guard lock(mu_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->done->load()) {
        ended.push_back(std::move(it->thread));
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
    return ended;
  }

  mutable std::mutex mu_;
  std::vector<Task> tasks_;
};

// Work whose newest state is all that matters, such as saving: jobs run one at a time, in
// the order given, on a thread of its own that lives only while there is work; a job still
// waiting when a newer one comes is replaced by it. wait() (and the destructor) returns
// once the last job given has run, so nothing given is lost at the end.
class LatestJob {
 public:
  LatestJob() = default;
  ~LatestJob() { wait(); }
  LatestJob(const LatestJob&) = delete;
  LatestJob& operator=(const LatestJob&) = delete;

  void submit(std::function<void()> job) {
    std::lock_guard lock(mu_);
    next_ = std::move(job);
    if (running_) return;
    running_ = true;
    thread_.start([this] { drain(); });
  }

  void wait() {
    {
      std::unique_lock lock(mu_);
      idle_.wait(lock, [this] { return !running_; });
    }
    thread_.joinAll();
  }

  // A job runs or waits.
  bool busy() const {
    std::lock_guard lock(mu_);
    return running_;
  }

 private:
  void drain() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(mu_);
        if (!next_) {
          running_ = false;
          idle_.notify_all();
          return;
        }
        job = std::move(next_);
        next_ = nullptr;
      }
      job();
    }
  }

  mutable std::mutex mu_;
  std::condition_variable idle_;
  std::function<void()> next_;  // under mu_
  bool running_ = false;        // under mu_: a thread drains the jobs
  BackgroundTasks thread_;
};

}  // namespace tovi
