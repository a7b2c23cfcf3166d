#include "ui/agent_flow.h"

#include <fmt/format.h>

#include "ui/confirmation.h"

namespace tovi::ui {

void AgentTask::start(std::function<void()> body) {
  std::lock_guard<std::mutex> lock(mu_);
  if (joined_ || started_) return;
  started_ = true;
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
  if (t.joinable()) t.join();
}

void MessagePoster::post(tui::Msg msg) {
  std::lock_guard<std::mutex> lock(mu_);
  if (sink_) {
    sink_(std::move(msg));
  } else {
    held_.push_back(std::move(msg));
  }
}

void MessagePoster::attach(std::function<void(tui::Msg)> sink) {
  std::lock_guard<std::mutex> lock(mu_);
  sink_ = std::move(sink);
  if (!sink_) return;
  for (auto& m : held_) sink_(std::move(m));
  held_.clear();
}

void MessagePoster::detach() {
  std::lock_guard<std::mutex> lock(mu_);
  sink_ = nullptr;
}

agent::ConfirmationCallback PostConfirmationRequests(std::shared_ptr<MessagePoster> poster) {
  return [poster](const agent::ConfirmationRequest& req) {
    auto copy = std::make_shared<ConfirmationRequest>();
    copy->ID = req.ID;
    copy->ToolName = req.ToolName;
    if (req.ToolCall) copy->Parameters = req.ToolCall->Parameters;
    copy->CallIndex = req.Position.Index;
    copy->CallCount = req.Position.Count;
    copy->Assessment = req.Assessment;
    copy->StepNumber = req.StepNumber;
    poster->post(ConfirmationRequestMsg{std::move(copy)});
    return agent::ConfirmationResponse{};
  };
}

agent::ConfirmationWithdrawnCallback PostConfirmationWithdrawals(
    std::shared_ptr<MessagePoster> poster) {
  return [poster](const std::string& id) { poster->post(ConfirmationWithdrawnMsg{id}); };
}

agent::MCPEventCallback PostMCPServerEvents(std::shared_ptr<MessagePoster> poster) {
  return [poster](const agent::MCPServerEvent& e) { poster->post(MCPServerEventMsg{e}); };
}

std::string MCPServerEventText(const agent::MCPServerEvent& e) {
  using Kind = agent::MCPServerEvent::Kind;
  std::string who = e.Owner.empty() ? fmt::format("MCP server {}", e.Server)
                                    : fmt::format("MCP server {} of sub-agent {}", e.Server, e.Owner);
  switch (e.kind) {
    case Kind::Ready:
      return fmt::format("\u2713 {} ready: {} tool{}", who, e.Tools, e.Tools == 1 ? "" : "s");
    case Kind::Failed:
      return fmt::format("\u2717 {} failed: {}", who, e.Message);
    case Kind::Reconnected:
      return fmt::format("{} reconnected", who);
    case Kind::Warning:
      break;
  }
  return e.Owner.empty() ? fmt::format("! MCP: {}", e.Message)
                         : fmt::format("! MCP of sub-agent {}: {}", e.Owner, e.Message);
}

namespace {

using executor::StreamEvent;
using executor::StreamEventType;

// Records one event in the shared picture and makes sure the loop hears of it.
tovi::Error onStreamEvent(const StreamEvent& ev, const Context& ctx,
                          const std::shared_ptr<AgentPicture>& picture, AgentProgressQueue& queue) {
  if (ctx.done()) return ctx.err();
  if (ev.Type == StreamEventType::Complete) return {};
  ProcessStep step;
  step.StepNumber = ev.StepNumber;
  step.Content = ev.Content;
  {
    std::lock_guard<std::mutex> lock(picture->mu);
    AgentProcess& process = picture->process;
    switch (ev.Type) {
      case StreamEventType::Thought:
        step.Type = ProcessStepType::Thought;
        process.AddThoughtWithStep(ev.StepNumber, ev.Content);
        break;
      case StreamEventType::ThoughtChunk:
        step.Type = ProcessStepType::Thinking;
        process.AppendThoughtChunkWithStep(ev.StepNumber, ev.Content);
        break;
      case StreamEventType::Action: {
        step.Type = ProcessStepType::Action;
        nlohmann::json params =
            ev.Action ? nlohmann::json(ev.Action->Parameters) : nlohmann::json::object();
        process.AddActionWithStep(ev.StepNumber, ev.Content, params);
        break;
      }
      case StreamEventType::Observation:
        step.Type = ProcessStepType::Observation;
        process.AddObservationWithStep(ev.StepNumber, ev.Content);
        break;
      case StreamEventType::Error:
        step.Type = ProcessStepType::Error;
        if (ev.Error) step.Content = ev.Error.message();
        process.AddErrorWithStep(ev.StepNumber, step.Content);
        break;
      case StreamEventType::Complete:
        break;
    }
    ++picture->version;
  }
  // Set after the write: either the loop's next copy (which clears the flag under the lock)
  // comes after the write, or the flag was already clear and this event sends a message.
  // So the last event is always drawn, and at most one message is ever outstanding.
  if (picture->wakePending.exchange(true)) return {};
  step.Timestamp = std::chrono::system_clock::now();
  if (queue.trySend(AgentProgressMsg{std::move(step), picture, true})) return {};
  // Closed by a cancel; a full queue cannot hold this request's messages, but a later
  // event must still be able to send one.
  picture->wakePending = false;
  if (ctx.done()) return ctx.err();
  return {};
}

}  // namespace

tui::Cmd SendAgentMessageStreamWithContext(std::shared_ptr<agent::VavedAviAgent> agent,
                                           std::string text, Context ctx,
                                           std::shared_ptr<AgentProgressQueue> queue,
                                           std::shared_ptr<AgentPicture> picture,
                                           std::shared_ptr<AgentTask> task,
                                           std::shared_ptr<AgentTask> previous,
                                           std::string workDir) {
  return [agent, text = std::move(text), ctx, queue, picture, task, previous,
          workDir = std::move(workDir)]() -> tui::Msg {
    task->start([agent, text, ctx, queue, picture, previous, workDir] {
      if (previous) previous->waitFinished(ctx);
      if (ctx.done()) return;
      auto answer = agent->SendMessageStream(
          ctx, text,
          [&](const StreamEvent& ev) { return onStreamEvent(ev, ctx, picture, *queue); },
          workDir);
      if (ctx.done()) return;
      // The answer gets a process of its own, so the shared picture is never complete or
      // collapsed when the loop copies it. Nothing writes the picture any more.
      AgentResponseMsg msg;
      auto process = std::make_shared<AgentProcess>(picture->process);
      msg.Process = process;
      if (answer.ok()) {
        process->Complete(*answer);
        msg.Response = *answer;
      } else {
        msg.Error = answer.error();
      }
      Context bounded = Context::withTimeout(ctx, kAgentFinalSendTimeout);
      (void)queue->send(bounded, std::move(msg));
      bounded.cancel();
    });
    return AgentStreamStartedMsg{};
  };
}

tui::Cmd StartAgentStreamListener(std::shared_ptr<AgentProgressQueue> queue) {
  return [queue]() -> tui::Msg {
    auto msg = queue->recv(Context::background());
    return msg ? std::move(*msg) : tui::Msg();
  };
}

}  // namespace tovi::ui
