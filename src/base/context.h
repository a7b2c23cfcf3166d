// Cancellation contexts: a tree of handles that end by cancel(), by a deadline, or
// when their parent ends. Waiting code checks done() or registers a callback that
// wakes it (abort a transfer, kill a process, wake a channel).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace tovi {

using Clock = std::chrono::steady_clock;

// The errors a context ends with; compare with is(err, errCanceled()).
const Error& errCanceled();          // "context canceled"
const Error& errDeadlineExceeded();  // "context deadline exceeded"

class Context {
 public:
  struct State;

  // A context that never ends.
  static Context background();
  // A child that ends when cancel() is called on it or when the parent ends.
  static Context withCancel(const Context& parent);
  // A child that also ends at now + timeout with errDeadlineExceeded().
  static Context withTimeout(const Context& parent, Clock::duration timeout);
  static Context withDeadline(const Context& parent, Clock::time_point deadline);

  Context();  // same as background()

  // Ends this context (and its children) with errCanceled(); later calls do nothing.
  void cancel() const;

  bool done() const;
  // Empty while running; errCanceled() or errDeadlineExceeded() once done.
  Error err() const;
  std::optional<Clock::time_point> deadline() const;

  // Blocks until done or until the timeout passes; returns done().
  bool waitFor(Clock::duration timeout) const;
  void wait() const;

  // Runs fn once when the context ends (at once, on this thread, if it already has).
  // Returns an id for removeCallback. Callbacks must be quick and must not block.
  uint64_t onDone(std::function<void()> fn) const;
  // After this returns, the callback is not running and will not run.
  void removeCallback(uint64_t id) const;

 private:
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Removes a registered callback when it goes out of scope.
class ScopedCallback {
 public:
  ScopedCallback(const Context& ctx, std::function<void()> fn)
      : ctx_(ctx), id_(ctx.onDone(std::move(fn))) {}
  ~ScopedCallback() { ctx_.removeCallback(id_); }
  ScopedCallback(const ScopedCallback&) = delete;
  ScopedCallback& operator=(const ScopedCallback&) = delete;

 private:
  Context ctx_;
  uint64_t id_;
};

}  // namespace tovi
