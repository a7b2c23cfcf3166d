#include "ui/agent_session.h"

#include "base/overloaded.h"

namespace tovi::ui {

namespace {

// The interface's display copy of what an approval asks.
std::shared_ptr<const ConfirmationRequest> displayCopy(const tools::events::ApprovalNeeded& e) {
  auto copy = std::make_shared<ConfirmationRequest>();
  copy->ID = e.RequestID;
  copy->ToolName = e.Call.Name;
  copy->Parameters = e.Call.Parameters;
  copy->CallIndex = e.Position.Index;
  copy->CallCount = e.Position.Count;
  if (e.Assessment) copy->Assessment = *e.Assessment;
  copy->StepNumber = e.Step;
  copy->OfferSessionApproval = e.OfferSessionApproval;
  return copy;
}

// Records one event in the shared picture and makes sure the loop hears of it. An
// approval goes to the loop at once, as a message of its own: its request waits for it.
tovi::Error record(const tools::events::Event& ev, const Context& ctx,
                   const std::shared_ptr<AgentPicture>& picture, MessagePoster& poster) {
  if (ctx.done()) return ctx.err();
  if (const auto* needed = std::get_if<tools::events::ApprovalNeeded>(&ev)) {
    poster.post(ConfirmationRequestMsg{displayCopy(*needed), picture});
    return {};
  }
  if (const auto* withdrawn = std::get_if<tools::events::ApprovalWithdrawn>(&ev)) {
    poster.post(ConfirmationWithdrawnMsg{withdrawn->RequestID});
    return {};
  }
  ProcessStep step;
  step.StepNumber = tools::events::origin(ev).Step;
  {
    std::lock_guard<std::mutex> lock(picture->mu);
    AgentProcess& process = picture->process;
    const int n = step.StepNumber;
    // The answer, the end of a request and the start of a tool's run change nothing on
    // screen; approvals were handed on above.
    bool shown = std::visit(
        overloaded{
            [&](const tools::events::TextDelta& e) {
              step.Type = ProcessStepType::Thinking;
              step.Content = e.Text;
              process.AppendThoughtChunkWithStep(n, e.Text);
              picture->bytesReceived += e.Text.size();
              return true;
            },
            [&](const tools::events::ToolCallAnnounced& e) {
              step.Type = ProcessStepType::Action;
              step.Content = e.Call.Name;
              process.AddActionWithStep(n, e.Call.Name, nlohmann::json(e.Call.Parameters));
              return true;
            },
            [&](const tools::events::ToolFinished& e) {
              if (e.Err) {
                step.Type = ProcessStepType::Error;
                step.Content = e.Err.message();
                process.AddErrorWithStep(n, e.Err.message());
              } else {
                step.Type = ProcessStepType::Observation;
                step.Content = e.Output;
                process.AddObservationWithStep(n, e.Output);
              }
              return true;
            },
            [&](const tools::events::StreamRestarted& e) {
              step.Type = ProcessStepType::Note;
              process.restartStreamWithStep(n, e.Attempt);
              return true;
            },
            [&](const tools::events::Failure& e) {
              step.Type = ProcessStepType::Error;
              step.Content = e.Err.message();
              process.markCutOffWithStep(n);
              // The main loop's failure ends the request, and the block states it once
              // under the steps; a sub-agent's failure is one step among others.
              if (!e.Agent.empty()) process.AddErrorWithStep(n, e.Err.message());
              return true;
            },
            [](const tools::events::ApprovalNeeded&) { return false; },
            [](const tools::events::ApprovalWithdrawn&) { return false; },
            [](const tools::events::ToolStarted&) { return false; },
            [](const tools::events::Answer&) { return false; },
            [](const tools::events::Cancelled&) { return false; },
            [&](const tools::events::Notice& e) {
              step.Type = ProcessStepType::Thought;
              std::string notice = "\u2139\ufe0f " + e.Text;
              process.AddThoughtWithStep(n, notice);
              step.Content = notice;
              return true;
            },
        },
        ev);
    if (!shown) return {};
    ++picture->version;
  }
  // Set after the write: either the loop's next copy (which clears the flag under the lock)
  // comes after the write, or the flag was already clear and this event sends a message.
  // So the last event is always drawn, and at most one message is ever outstanding.
  if (picture->wakePending.exchange(true)) return {};
  step.Timestamp = std::chrono::system_clock::now();
  poster.post(AgentProgressMsg{std::move(step), picture, true});
  return {};
}

}  // namespace

AgentSession::AgentSession(Runner runner, std::shared_ptr<MessagePoster> poster)
    : runner_(std::move(runner)), poster_(std::move(poster)) {}

void AgentSession::start(std::string text, std::string workDir) {
  reap(false);
  if (current_) cancel();
  current_ = std::make_unique<Request>();
  current_->ctx = Context::withCancel(Context::background());
  drawPending_ = false;
  // The agent runs one request at a time, and a cancelled one may still be winding down.
  std::shared_ptr<AgentTask> previous = retired_.empty() ? nullptr : retired_.back();
  current_->task->start([runner = runner_, poster = poster_, ctx = current_->ctx,
                         picture = current_->picture, previous, text = std::move(text),
                         workDir = std::move(workDir)] {
    if (previous) previous->waitFinished(ctx);
    if (ctx.done()) return;
    auto answer = runner(ctx, text, workDir, [&](const tools::events::Event& ev) {
      return record(ev, ctx, picture, *poster);
    });
    if (ctx.done()) return;
    // Nothing writes the picture any more, so its process becomes the answer's instead of
    // being copied: the loop never copies a complete or collapsed picture, and an answer
    // of megabytes is not held twice.
    AgentResponseMsg msg;
    std::shared_ptr<AgentProcess> process;
    {
      std::lock_guard<std::mutex> lock(picture->mu);
      process = std::make_shared<AgentProcess>(std::move(picture->process));
      picture->process = AgentProcess();
      picture->handedOver = true;
    }
    msg.Process = process;
    msg.Picture = picture;
    if (answer.ok()) {
      msg.Response = std::move(*answer);
      process->completeWith(msg.Response);
    } else {
      msg.Error = answer.error();
    }
    poster->post(std::move(msg));
  });
}

void AgentSession::cancel() {
  if (!current_) return;
  // Only a signal: the thread ends at its next event or when its model or tool call
  // returns through the context, and is joined later; the loop never waits for it.
  current_->ctx.cancel();
  approval_.close();
  finish();
}

void AgentSession::finish() {
  if (!current_) return;
  retired_.push_back(std::move(current_->task));
  current_.reset();
  drawPending_ = false;
  reap(false);
}

bool AgentSession::progress(tui::Cmd* later) {
  if (later) *later = nullptr;
  // Drawing the transcript again costs as much as the whole answer is long; a stream
  // faster than the screen's frames would otherwise be drawn piece by piece.
  auto now = tui::Clock::now();
  if (now - lastDraw_ >= kAgentProgressFrame) {
    lastDraw_ = now;
    return true;
  }
  if (!drawPending_) {
    drawPending_ = true;
    if (later) {
      *later = tui::tick(kAgentProgressFrame - (now - lastDraw_),
                         [](tui::Clock::time_point) -> tui::Msg { return AgentProgressDrawMsg{}; });
    }
  }
  // Until the picture is taken its wake-up stays pending and the request sends no other,
  // so the tick above is what shows the newest events.
  return false;
}

bool AgentSession::drawTick() {
  drawPending_ = false;
  if (!current_) return false;
  lastDraw_ = tui::Clock::now();
  return true;
}

std::shared_ptr<AgentProcess> AgentSession::takePicture() {
  if (!current_) return nullptr;
  AgentPicture& picture = *current_->picture;
  std::shared_ptr<AgentProcess>& shown = current_->shown;
  {
    std::lock_guard<std::mutex> lock(picture.mu);
    picture.wakePending = false;
    if (picture.handedOver || picture.version == current_->shownVersion) return nullptr;
    current_->shownVersion = picture.version;
    // A long answer is copied piece by piece as it grows, not whole for every frame.
    if (shown) {
      shown->syncFrom(picture.process);
    } else {
      shown = std::make_shared<AgentProcess>(picture.process);
    }
  }
  shown->setCollapsed(false);
  return shown;
}

void AgentSession::reap(bool wait) {
  if (wait && current_) {
    approval_.close();
    current_->ctx.cancel();
    retired_.push_back(std::move(current_->task));
    current_.reset();
  }
  std::vector<std::shared_ptr<AgentTask>> still;
  for (auto& t : retired_) {
    if (wait || t->finished()) {
      t->join();
    } else {
      still.push_back(std::move(t));
    }
  }
  retired_ = std::move(still);
}

}  // namespace tovi::ui
