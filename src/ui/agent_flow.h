// One agent request between the event loop and the agent's own thread: the messages
// that carry its progress, the bounded queue they travel through, the thread that runs
// it, and the path by which the confirmation handler reaches the running program.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent.h"
#include "agent/confirmation_handler.h"
#include "base/channel.h"
#include "base/context.h"
#include "base/error.h"
#include "tui/commands.h"
#include "ui/agent_process.h"

namespace tovi::ui {

struct AgentStreamStartedMsg {};

struct AgentProgressMsg {
  ProcessStep Step;
  // A copy: the agent's thread keeps writing its own.
  std::shared_ptr<AgentProcess> Process;
  bool IsPartial = true;
};

// The frame tick that draws a streamed picture which came too soon after the last one.
struct AgentProgressDrawMsg {};

// Streamed pictures are drawn at most once in this time: a faster stream is shown by
// frames, not by every piece.
inline constexpr std::chrono::milliseconds kAgentProgressFrame{16};

struct AgentResponseMsg {
  std::string Response;
  tovi::Error Error;
  std::shared_ptr<AgentProcess> Process;
};

using AgentProgressQueue = Channel<tui::Msg>;
inline constexpr size_t kAgentProgressQueueSize = 100;
// How long the final answer waits for room in a full queue before it is given up.
inline constexpr std::chrono::seconds kAgentFinalSendTimeout{5};

// The thread of one request. The command that starts a request starts it off the loop;
// the model owns it and joins it deliberately (at clean-up, or once it has ended after a
// cancel), so it never outlives the model.
class AgentTask {
 public:
  AgentTask() = default;
  ~AgentTask() { join(); }
  AgentTask(const AgentTask&) = delete;
  AgentTask& operator=(const AgentTask&) = delete;

  // Runs body on a thread of its own; nothing happens once join() was called (the
  // model went away before the command ran).
  void start(std::function<void()> body);
  // Ended, or never started and no longer able to.
  bool finished() const;
  // Until the body has ended (or the task can no longer start) or ctx ends.
  void waitFinished(const Context& ctx) const;
  void join();

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::thread thread_;
  bool started_ = false;
  bool done_ = false;
  bool joined_ = false;
};

// A way into the running event loop from any thread. Messages posted before the loop is
// attached are held and delivered on attach, so none is dropped.
class MessagePoster {
 public:
  void post(tui::Msg msg);
  void attach(std::function<void(tui::Msg)> sink);
  void detach();

 private:
  std::mutex mu_;
  std::function<void(tui::Msg)> sink_;
  std::vector<tui::Msg> held_;
};

// The confirmation handler's callback: posts a display copy of the request to the loop
// and returns at once; it never touches the model.
agent::ConfirmationCallback PostConfirmationRequests(std::shared_ptr<MessagePoster> poster);

// Starts the request on task (with previous, if any, finished first: the agent runs one
// request at a time and a cancelled one may still be winding down) and returns
// AgentStreamStartedMsg at once.
tui::Cmd SendAgentMessageStreamWithContext(std::shared_ptr<agent::VavedAviAgent> agent,
                                           std::string text, Context ctx,
                                           std::shared_ptr<AgentProgressQueue> queue,
                                           std::shared_ptr<AgentTask> task,
                                           std::shared_ptr<AgentTask> previous = nullptr);

// Waits for one message of the queue; a closed queue gives an empty message.
tui::Cmd StartAgentStreamListener(std::shared_ptr<AgentProgressQueue> queue);

}  // namespace tovi::ui
