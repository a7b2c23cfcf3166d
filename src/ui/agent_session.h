// One assistant request's life, beside the shell session: starting it on a thread of its
// own, the newest picture of its progress for the screen (drawn at most once a frame),
// the approval it waits for, cancelling it, and the threads of earlier requests still
// winding down. The request's thread reaches the event loop only through the model's one
// message sink: its events, approvals included, are one stream.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/background.h"
#include "base/context.h"
#include "base/result.h"
#include "tools/events.h"
#include "tui/commands.h"
#include "ui/agent_flow.h"
#include "ui/agent_process.h"
#include "ui/pending_approval.h"

namespace tovi::ui {

// Saving the session failed in the background.
struct SessionSaveFailedMsg {
  tovi::Error Err;
};

class AgentSession {
 public:
  // Runs one request and reports its events to the sink, on the request's thread: the
  // assembled agent in the program, a script in tests. workDir is the shell's directory
  // when the request was made.
  using Runner = std::function<Result<SharedText>(
      const Context& ctx, const std::string& text, const std::string& workDir,
      const tools::events::Sink& sink)>;

  AgentSession() = default;
  // poster: the model's way into the event loop.
  AgentSession(Runner runner, std::shared_ptr<MessagePoster> poster);
  ~AgentSession() { stop(); }
  AgentSession(AgentSession&&) = default;
  AgentSession& operator=(AgentSession&&) = default;

  bool available() const { return static_cast<bool>(runner_); }
  // The way into the event loop, for the model's other messages too.
  const std::shared_ptr<MessagePoster>& poster() const { return poster_; }
  // From start() until finish() or cancel().
  bool running() const { return current_ != nullptr; }

  // The approval the running request waits for; set up by the model.
  PendingApproval& approval() { return approval_; }
  const PendingApproval& approval() const { return approval_; }

  // Starts a request; one that was cancelled and is still ending finishes first.
  void start(std::string text, std::string workDir);
  // Signals the running request to stop; its thread ends by itself and is joined later.
  // Its approval, if one is shown, closes.
  void cancel();
  // Whether a message of the request's thread belongs to the running request (a late
  // message of a cancelled or earlier one does not).
  bool owns(const std::shared_ptr<AgentPicture>& picture) const {
    return current_ && picture == current_->picture;
  }
  // The streamed text of the running request received so far.
  uint64_t bytesReceived() const { return current_ ? current_->picture->bytesReceived.load() : 0; }
  // How long the request has been waiting, for the spinner; zero before one started.
  void markStarted(tui::Clock::time_point t) { startedAt_ = t; }
  tui::Clock::duration elapsed(tui::Clock::time_point now) const {
    return startedAt_ ? now - *startedAt_ : tui::Clock::duration{};
  }
  // True when the spinner's tick must be started (it is not ticking yet); the tick stops
  // itself through spinnerStopped once no request runs.
  bool startSpinner() { return !std::exchange(spinnerTicking_, true); }
  void spinnerStopped() { spinnerTicking_ = false; }
  // The request answered: it ends here.
  void finish();

  // A progress message of the running request arrived: true when the screen should take
  // the newest picture now; otherwise *later, if set, is a frame tick that will.
  bool progress(tui::Cmd* later);
  // The frame tick arrived: true when the screen should take the newest picture.
  bool drawTick();
  // The newest picture (the same process each time, brought up to date), or null when
  // the screen already has it.
  std::shared_ptr<AgentProcess> takePicture();

  // Saves in the background, one save at a time and in order; a save still waiting when
  // a newer one comes is dropped, since the newer one writes the newer state.
  void save(std::function<void()> job) { saves_->submit(std::move(job)); }
  // Until the last save given has ended.
  void waitForSaves() { saves_->wait(); }

  // Joins the threads that have ended; with wait, cancels and joins every one.
  void reap(bool wait);
  // Also waits for the saves.
  void stop() {
    reap(true);
    if (saves_) saves_->wait();
  }

 private:
  struct Request {
    Context ctx;
    std::shared_ptr<AgentPicture> picture = std::make_shared<AgentPicture>();
    std::shared_ptr<AgentTask> task = std::make_shared<AgentTask>();
    uint64_t shownVersion = 0;
    // What the screen shows: brought up to the picture by copying only what is new.
    std::shared_ptr<AgentProcess> shown;
  };

  Runner runner_;
  std::shared_ptr<MessagePoster> poster_ = std::make_shared<MessagePoster>();
  std::unique_ptr<Request> current_;
  PendingApproval approval_;
  // Held by pointer so that the session stays movable.
  std::unique_ptr<LatestJob> saves_ = std::make_unique<LatestJob>();
  // Cancelled or answered requests whose threads have not been joined yet.
  std::vector<std::shared_ptr<AgentTask>> retired_;
  tui::Clock::time_point lastDraw_{};
  bool drawPending_ = false;  // a frame tick will draw the newest picture
  std::optional<tui::Clock::time_point> startedAt_;
  bool spinnerTicking_ = false;
};

}  // namespace tovi::ui
