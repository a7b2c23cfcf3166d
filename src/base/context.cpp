/*
 * Implements the context tree. Each Context handle shares a State holding the done flag, the
 * ending error, the effective deadline and the callbacks. A child registers a callback on its
 * parent that finishes the child with the parent's error. Deadlines are enforced by one shared
 * timer thread, and also by checkDeadline whenever done() or err() is asked. finish takes effect
 * only once: it wakes waiters on cv, then runs and drops every callback.
 */
#include "base/context.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tovi {

// Error compares by identity, so is(err, errCanceled()) works only because every call returns this
// same object.
const Error& errCanceled() {
  static const Error* err = new Error("context canceled");  // never destroyed
  return *err;
}

const Error& errDeadlineExceeded() {
  static const Error* err = new Error("context deadline exceeded");  // never destroyed
  return *err;
}

struct Context::State {
  // Atomic so that done() can read it without taking mu.
  std::atomic<bool> isDone{false};
  std::mutex mu;  // guards err and the done transition for waiters
  std::condition_variable cv;
  Error err;
  std::optional<Clock::time_point> deadline;

  // Recursive because a callback may reach this same context again on the same thread. A child
  // freed inside its parent's callback runs ~State, which removes itself from the parent while the
  // parent's finish still holds cbMu.
  std::recursive_mutex cbMu;  // held while callbacks run, so removal waits for them
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t nextId = 1;

  std::shared_ptr<State> parent;
  uint64_t parentCallback = 0;

  ~State() {
    // Keeps a long-lived parent from collecting callbacks of children that are gone.
    if (parent && parentCallback) removeCallback(*parent, parentCallback);
  }

  static void removeCallback(State& s, uint64_t id) {
    std::lock_guard lock(s.cbMu);
    s.callbacks.erase(id);
  }

  void finish(const Error& reason) {
    {
      std::lock_guard lock(mu);
      // The first reason wins; a later cancel or deadline changes nothing.
      if (isDone.load()) return;
      err = reason;
      isDone.store(true);
    }
    cv.notify_all();
    std::lock_guard lock(cbMu);
    auto pending = std::move(callbacks);
    callbacks.clear();
    for (auto& [id, fn] : pending) fn();
  }

  bool checkDeadline() {
    // Ends an expired context at once, even before the timer thread gets to it.
    if (!isDone.load() && deadline && Clock::now() >= *deadline) finish(errDeadlineExceeded());
    return isDone.load();
  }
};

namespace {

// One thread ends every context whose deadline passes; it starts with the first deadline
// and is joined when the program's static objects are destroyed.
class DeadlineTimer {
 public:
  static DeadlineTimer& instance() {
    static DeadlineTimer timer;
    return timer;
  }

  void add(Clock::time_point when, std::weak_ptr<Context::State> state) {
    std::lock_guard lock(mu_);
    // The timer thread starts with the first deadline added.
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    queue_.emplace(when, std::move(state));
    cv_.notify_all();
  }

  ~DeadlineTimer() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  DeadlineTimer() = default;

  void loop() {
    std::unique_lock lock(mu_);
    while (!stop_) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = queue_.begin();
      // The multimap is sorted by time, so begin() is the nearest deadline. An add of an earlier
      // deadline wakes this wait through the notify in add.
      if (Clock::now() < first->first) {
        cv_.wait_until(lock, first->first);
        continue;
      }
      // A context dropped before its deadline is skipped, not kept alive.
      auto state = first->second.lock();
      queue_.erase(first);
      if (state) {
        // mu_ is released so that callbacks run by finish can create deadline contexts, which call
        // add, without deadlocking.
        lock.unlock();
        state->finish(errDeadlineExceeded());
        state.reset();
        lock.lock();
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Clock::time_point, std::weak_ptr<Context::State>> queue_;
  std::thread thread_;
  bool stop_ = false;
};

}  // namespace

Context::Context() : state_(background().state_) {}

Context Context::background() {
  static const std::shared_ptr<State> root = std::make_shared<State>();
  return Context(root);
}

Context Context::withCancel(const Context& parent) {
  return withDeadline(parent, Clock::time_point::max());
}

Context Context::withTimeout(const Context& parent, Clock::duration timeout) {
  return withDeadline(parent, Clock::now() + timeout);
}

Context Context::withDeadline(const Context& parent, Clock::time_point deadline) {
  auto state = std::make_shared<State>();
  const auto& p = parent.state_;
  // The child keeps the earlier of the parent's and the requested deadline; max() means none is
  // requested. Example: parent due in 5 s, withTimeout 10 s, and the child is due in 5 s.
  std::optional<Clock::time_point> effective = p->deadline;
  if (deadline != Clock::time_point::max() && (!effective || deadline < *effective)) {
    effective = deadline;
  }
  state->deadline = effective;
  state->parent = p;
  std::weak_ptr<State> weak = state;
  State* raw = p.get();  // the callback only runs while the parent is finishing
  // If the parent has already ended, onDone runs this at once and returns 0, so the child starts
  // out finished with the parent's error.
  state->parentCallback = Context(p).onDone([weak, raw] {
    if (auto child = weak.lock()) child->finish(raw->err);
  });
  if (state->deadline && !state->isDone.load()) {
    if (Clock::now() >= *state->deadline) {
      state->finish(errDeadlineExceeded());
    } else {
      DeadlineTimer::instance().add(*state->deadline, weak);
    }
  }
  return Context(state);
}

void Context::cancel() const {
  // The shared root never ends.
  if (state_ != background().state_) state_->finish(errCanceled());
}

bool Context::done() const {
  return state_->checkDeadline();
}

Error Context::err() const {
  state_->checkDeadline();
  std::lock_guard lock(state_->mu);
  return state_->err;
}

std::optional<Clock::time_point> Context::deadline() const {
  return state_->deadline;
}

bool Context::waitFor(Clock::duration timeout) const {
  auto until = Clock::now() + timeout;
  // The wait is capped at the deadline, so done() below can notice expiry even if the timer has
  // not fired yet.
  if (state_->deadline && *state_->deadline < until) until = *state_->deadline;
  {
    std::unique_lock lock(state_->mu);
    state_->cv.wait_until(lock, until, [&] { return state_->isDone.load(); });
  }
  return done();
}

void Context::wait() const {
  // Waits in finite steps because waitFor takes a duration.
  while (!waitFor(std::chrono::hours(24))) {
  }
}

uint64_t Context::onDone(std::function<void()> fn) const {
  // Checking isDone under cbMu means a callback is either run here or stored before finish takes
  // the list, never lost.
  std::unique_lock lock(state_->cbMu);
  if (state_->isDone.load()) {
    lock.unlock();
    fn();
    return 0;
  }
  uint64_t id = state_->nextId++;
  state_->callbacks.emplace(id, std::move(fn));
  return id;
}

void Context::removeCallback(uint64_t id) const {
  // 0 marks a callback that onDone already ran.
  if (id != 0) State::removeCallback(*state_, id);
}

}  // namespace tovi
