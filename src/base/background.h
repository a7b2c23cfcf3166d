// Threads started for work that ends by itself, kept so that none is left running
// unjoined: the ones that have ended are joined whenever another starts (or on reap()),
// and every one by joinAll() or the destructor, which wait for them.
#pragma once

#include <atomic>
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

}  // namespace tovi
