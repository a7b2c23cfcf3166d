// The model's messages as a test receives them: posted from any thread, taken in order,
// with a bound on the wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "tui/messages.h"

namespace tovi::ui {

class Inbox {
 public:
  void push(tui::Msg m) {
    std::lock_guard<std::mutex> l(mu_);
    q_.push_back(std::move(m));
    cv_.notify_all();
  }
  std::optional<tui::Msg> pop(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> l(mu_);
    if (!cv_.wait_for(l, timeout, [&] { return !q_.empty(); })) return std::nullopt;
    tui::Msg m = std::move(q_.front());
    q_.pop_front();
    return m;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<tui::Msg> q_;
};

}  // namespace tovi::ui
