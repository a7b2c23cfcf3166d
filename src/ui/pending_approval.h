// The approval a running request waits for, as the interface holds it: the dialog, when it
// came on screen (keys pressed in the first moment after were typed for whatever was there
// before), and the one way back to the waiting request, the handler that asked.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "agent/confirmation_handler.h"
#include "logger/logger.h"
#include "tui/commands.h"
#include "tui/messages.h"
#include "ui/confirmation.h"

namespace tovi::ui {

class PendingApproval {
 public:
  PendingApproval() = default;
  // handler: where answers go (may be null: the dialog then only closes); arming: how long
  // after the dialog comes on screen keys are still not an answer.
  PendingApproval(std::shared_ptr<agent::AsyncConfirmationHandler> handler,
                  tui::Clock::duration arming, logger::Logger logger);

  const ConfirmationDialog& dialog() const { return dialog_; }
  ConfirmationDialog& dialog() { return dialog_; }
  bool pending() const { return dialog_.pending(); }
  const std::shared_ptr<agent::AsyncConfirmationHandler>& handler() const { return handler_; }
  // Whether the request with this ID still waits for its answer.
  bool waiting(const std::string& id) const;

  // A newer request replaces the one shown; the replaced one is left to its timeout.
  void show(std::shared_ptr<const ConfirmationRequest> request);
  void close();
  // Closes the dialog if it shows this request (which stopped waiting); true when it did.
  bool withdraw(const std::string& id);

  // Notes when the dialog came on screen, or that it left it: a full-screen program in
  // front hides it.
  void track(bool onScreen, tui::Clock::time_point now);

  enum class KeyOutcome {
    Ignored,   // for the layers below (the program in front, the transcript's scrolling)
    Taken,     // held by the dialog, which is still pending
    Answered,  // the dialog answered and closed
  };
  KeyOutcome key(const tui::KeyMsg& key, bool onScreen, tui::Clock::time_point now);

 private:
  void answer(ConfirmationState state);

  std::shared_ptr<agent::AsyncConfirmationHandler> handler_;
  tui::Clock::duration arming_{};
  logger::Logger logger_;
  ConfirmationDialog dialog_;
  // When the pending dialog came on screen; empty while it is not on screen.
  std::optional<tui::Clock::time_point> shownAt_;
};

}  // namespace tovi::ui
