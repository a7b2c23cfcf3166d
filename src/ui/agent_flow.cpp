/*
 * Runs a request's body on a thread of its own that others can poll, wait for or join, and carries
 * messages from any thread into the event loop. It also turns MCP server events into posted
 * messages and info lines. AgentTask keeps three flags under one mutex and wakes waiters on its
 * condition variable whenever one changes.
 */
#include "ui/agent_flow.h"

#include <fmt/format.h>


namespace tovi::ui {

void AgentTask::start(std::function<void()> body) {
  std::lock_guard<std::mutex> lock(mu_);
  if (joined_ || started_) return;
  started_ = true;
  // The thread holds this, so the task must stay alive until join, which the destructor calls.
  thread_ = std::thread([this, body = std::move(body)] {
    body();
    std::lock_guard<std::mutex> l(mu_);
    done_ = true;
    cv_.notify_all();
  });
}

bool AgentTask::finished() const {
  std::lock_guard<std::mutex> lock(mu_);
  return done_ || (!started_ && joined_);
}

void AgentTask::waitFinished(const Context& ctx) const {
  // Taking mu_ before notifying means a cancel cannot fall between the predicate check and the
  // wait and go unseen.
  ScopedCallback wake(ctx, [this] {
    std::lock_guard<std::mutex> l(mu_);
    cv_.notify_all();
  });
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return done_ || (!started_ && joined_) || ctx.done(); });
}

void AgentTask::join() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(mu_);
    joined_ = true;
    t = std::move(thread_);
    cv_.notify_all();
  }
  // Joined outside the lock: the body's end takes mu_ to set done_, so joining while holding it
  // would deadlock.
  if (t.joinable()) t.join();
}

void MessagePoster::post(tui::Msg msg) {
  std::lock_guard<std::mutex> lock(mu_);
  // The sink runs with mu_ held, so it must not post to this poster again.
  if (sink_) {
    sink_(std::move(msg));
  } else {
    held_.push_back(std::move(msg));
  }
}

void MessagePoster::attach(std::function<void(tui::Msg)> sink) {
  std::lock_guard<std::mutex> lock(mu_);
  sink_ = std::move(sink);
  // An empty sink keeps the held messages for a later attach.
  if (!sink_) return;
  for (auto& m : held_) sink_(std::move(m));
  held_.clear();
}

void MessagePoster::detach() {
  std::lock_guard<std::mutex> lock(mu_);
  sink_ = nullptr;
}

agent::MCPEventCallback postMcpServerEvents(std::shared_ptr<MessagePoster> poster) {
  return [poster](const agent::MCPServerEvent& e) { poster->post(MCPServerEventMsg{e}); };
}

std::string mcpServerEventText(const agent::MCPServerEvent& e) {
  using Kind = agent::MCPServerEvent::Kind;
  std::string who = e.Owner.empty()
                        ? fmt::format("MCP server {}", e.Server)
                        : fmt::format("MCP server {} of sub-agent {}", e.Server, e.Owner);
  switch (e.kind) {
    case Kind::Ready:
      return fmt::format("\u2713 {} ready: {} tool{}", who, e.Tools, e.Tools == 1 ? "" : "s");
    case Kind::Failed:
      return fmt::format("\u2717 {} failed: {}", who, e.Message);
    case Kind::Reconnected:
      return fmt::format("{} reconnected", who);
    case Kind::Warning:
      // Warnings leave the switch and take the generic line below.
      break;
  }
  return e.Owner.empty() ? fmt::format("! MCP: {}", e.Message)
                         : fmt::format("! MCP of sub-agent {}: {}", e.Owner, e.Message);
}

}  // namespace tovi::ui
