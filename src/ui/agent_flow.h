// One agent request between the event loop and the agent's own thread: the messages
// that carry its progress, the thread that runs it, and the one way into the running
// program that the request and the MCP servers use.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent.h"
#include "base/context.h"
#include "base/error.h"
#include "base/shared_text.h"
#include "tui/commands.h"
#include "ui/agent_process.h"

namespace tovi::ui {

// The running request's process, written by its thread and read by the loop. The loop
// takes a copy of the newest picture when it draws, so every event reaches the screen
// within about a frame however fast or slow the stream is, and a fast stream costs one
// copy a frame rather than one per piece.
struct AgentPicture {
  std::mutex mu;
  AgentProcess process;  // written under mu; its only writer, the request's thread, reads it freely
  uint64_t version = 0;  // under mu; counts the writes, so an unchanged picture is not copied
  // Under mu: the process went to the request's answer, and the picture is empty from then
  // on; the answer brings everything the loop has not yet taken.
  bool handedOver = false;
  // A progress message is on its way to the loop, or the loop has yet to take the picture
  // it announced: the thread does not send another. Cleared under mu when the loop takes
  // its copy.
  std::atomic<bool> wakePending{false};
  // The streamed text received so far, for the status line's sign of life.
  std::atomic<uint64_t> bytesReceived{0};
};

// Tells the loop that Picture has changed. It carries no copy: the loop copies the
// picture itself when it draws, so later events of a fast stream are folded into the
// same picture and Step is only the event that sent the message.
struct AgentProgressMsg {
  ProcessStep Step;
  std::shared_ptr<AgentPicture> Picture;
  bool IsPartial = true;
};

// The frame tick that draws a picture which changed too soon after the last draw.
struct AgentProgressDrawMsg {};

// Moves the status line's spinner and elapsed time while a request runs, so a silent
// model still shows that the request is alive.
struct AgentSpinnerTickMsg {};
inline constexpr std::chrono::milliseconds kAgentSpinnerFrame{100};

// The picture is drawn at most once in this time: a faster stream is shown by frames, not
// by every piece.
inline constexpr std::chrono::milliseconds kAgentProgressFrame{16};

struct AgentResponseMsg {
  SharedText Response;  // the answer, shared with Process rather than copied
  tovi::Error Error;
  std::shared_ptr<AgentProcess> Process;
  std::shared_ptr<AgentPicture> Picture;  // tells which request answered
};

// The thread of one request. The agent session owns it and joins it deliberately (at
// clean-up, or once it has ended after a cancel), so it never outlives the model.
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

// What became of an MCP server (ready, failed, reconnected), posted from the server's
// own thread; the model shows it as one info line.
struct MCPServerEventMsg {
  agent::MCPServerEvent Event;
};
agent::MCPEventCallback postMcpServerEvents(std::shared_ptr<MessagePoster> poster);
// The info line shown for an event.
std::string mcpServerEventText(const agent::MCPServerEvent& event);

}  // namespace tovi::ui
