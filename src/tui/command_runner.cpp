/*
 * A thread pool that grows on demand: run queues a job and starts a worker only when fewer workers
 * are idle than jobs are queued. Workers capture the shared State and their own exited flag, never
 * the runner, so a detached worker can outlive it. Each worker runs jobs from the front of the
 * queue with the lock released. It exits after kIdleExit without work or once stopping is set.
 * shutdown clears the queue, waits on exits up to the grace period, then joins finished workers
 * and detaches the rest.
 */
#include "tui/command_runner.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace tovi::tui {

namespace {
// An idle worker exits after this long so a burst of commands leaves no crowd behind.
constexpr std::chrono::seconds kIdleExit{10};
}  // namespace

struct CommandRunner::State {
  std::mutex mu;
  std::condition_variable work;
  std::condition_variable exits;
  std::deque<std::pair<Cmd, Deliver>> jobs;
  size_t idle = 0;
  bool stopping = false;
};

CommandRunner::CommandRunner() : state_(std::make_shared<State>()) {}

CommandRunner::~CommandRunner() {
  shutdown(std::chrono::milliseconds(0));
}

void CommandRunner::reapLocked() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (*it->exited) {
      // The worker set its flag as its last act under the lock; joining is immediate.
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void CommandRunner::run(Cmd cmd, Deliver deliver) {
  if (!cmd) return;
  std::unique_lock lock(state_->mu);
  if (state_->stopping) return;
  state_->jobs.emplace_back(std::move(cmd), std::move(deliver));
  // Enough workers are waiting to take every queued job, this one included, so waking one suffices
  // and no thread is started.
  if (state_->idle >= state_->jobs.size()) {
    state_->work.notify_one();
    return;
  }
  // Finished workers are joined before a new one is added, so workers_ does not accumulate dead
  // threads.
  reapLocked();
  auto exited = std::make_shared<bool>(false);
  auto state = state_;
  workers_.push_back(Worker{std::thread([state, exited] {
                              std::unique_lock lk(state->mu);
                              for (;;) {
                                if (state->jobs.empty() && !state->stopping) {
                                  ++state->idle;
                                  // idle is raised only around the wait, so run counts this worker
                                  // as available only while it waits.
                                  bool woke = state->work.wait_for(lk, kIdleExit, [&] {
                                    return !state->jobs.empty() || state->stopping;
                                  });
                                  --state->idle;
                                  // The wait returns false only on timeout with an empty queue and
                                  // no stop, which ends this worker.
                                  if (!woke) break;
                                }
                                if (state->stopping) break;
                                auto job = std::move(state->jobs.front());
                                state->jobs.pop_front();
                                lk.unlock();
                                Msg msg = job.first();
                                if (job.second) job.second(std::move(msg));
                                // The command and its delivery are destroyed before the lock is
                                // retaken, so whatever they hold is released outside it.
                                job = {};
                                lk.lock();
                              }
                              *exited = true;
                              // exited is set under the lock before this notify, so shutdown's
                              // predicate sees it.
                              state->exits.notify_all();
                            }),
                            exited});
}

void CommandRunner::shutdown(std::chrono::milliseconds grace) {
  std::unique_lock lock(state_->mu);
  state_->stopping = true;
  state_->jobs.clear();
  state_->work.notify_all();
  auto deadline = std::chrono::steady_clock::now() + grace;
  // With the destructor's grace of 0, this only checks the flags once and does not wait.
  state_->exits.wait_until(lock, deadline, [&] {
    for (auto& w : workers_) {
      if (!*w.exited) return false;
    }
    return true;
  });
  for (auto& w : workers_) {
    if (*w.exited) {
      w.thread.join();
    } else {
      // A detached worker keeps State alive through its own shared pointer, so it can finish its
      // command after the runner is gone.
      w.thread.detach();
    }
  }
  workers_.clear();
}

size_t CommandRunner::workerCount() const {
  std::lock_guard lock(state_->mu);
  size_t n = 0;
  for (auto& w : workers_) n += *w.exited ? 0 : 1;
  return n;
}

}  // namespace tovi::tui
