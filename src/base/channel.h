// A bounded, closable queue between threads. send blocks while full, recv while
// empty; both give up when the context ends.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "base/context.h"

namespace tovi {

template <class T>
class Channel {
 public:
  explicit Channel(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // False when the channel is closed or ctx ended before there was room.
  bool send(const Context& ctx, T value) {
    ScopedCallback wake(ctx, [this] { notifyAll(); });
    std::unique_lock lock(mu_);
    notFull_.wait(lock, [&] { return closed_ || items_.size() < capacity_ || ctx.done(); });
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(value));
    notEmpty_.notify_one();
    return true;
  }

  // False when full or closed.
  bool trySend(T value) {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(value));
    notEmpty_.notify_one();
    return true;
  }

  // Waits up to timeout for room; false when there was none or the channel is closed.
  bool sendFor(T value, Clock::duration timeout) {
    std::unique_lock lock(mu_);
    notFull_.wait_for(lock, timeout, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(value));
    notEmpty_.notify_one();
    return true;
  }

  // The next item; nullopt when closed and drained, or when ctx ended first.
  std::optional<T> recv(const Context& ctx) {
    ScopedCallback wake(ctx, [this] { notifyAll(); });
    std::unique_lock lock(mu_);
    notEmpty_.wait(lock, [&] { return closed_ || !items_.empty() || ctx.done(); });
    return popLocked();
  }

  // Waits up to timeout; nullopt on timeout or when closed and drained.
  std::optional<T> recvFor(Clock::duration timeout) {
    std::unique_lock lock(mu_);
    notEmpty_.wait_for(lock, timeout, [&] { return closed_ || !items_.empty(); });
    return popLocked();
  }

  std::optional<T> tryRecv() {
    std::lock_guard lock(mu_);
    return popLocked();
  }

  // Wakes every waiter; items already queued can still be received.
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    notifyAll();
  }

  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }
  size_t capacity() const { return capacity_; }

 private:
  std::optional<T> popLocked() {
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    notFull_.notify_one();
    return v;
  }

  void notifyAll() {
    std::lock_guard lock(mu_);
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable notEmpty_, notFull_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace tovi
