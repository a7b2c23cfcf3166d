/*
 * Holds one confirmation dialog and decides when the user's keys may answer it. show opens a
 * request and clears the moment it was first seen; track records that moment once the dialog is on
 * screen and still pending. key calls track, ignores keys until then, and swallows keys during the
 * arming delay. A decided state goes to answer, which sends the response to the handler and closes
 * the dialog.
 */
#include "ui/pending_approval.h"

namespace tovi::ui {

PendingApproval::PendingApproval(std::shared_ptr<agent::AsyncConfirmationHandler> handler,
                                 tui::Clock::duration arming, logger::Logger logger)
    : handler_(std::move(handler)), arming_(arming), logger_(std::move(logger)) {}

bool PendingApproval::waiting(const std::string& id) const {
  // With no handler every request counts as still waiting; otherwise the handler decides.
  return !handler_ || handler_->pending(id);
}

void PendingApproval::show(std::shared_ptr<const ConfirmationRequest> request) {
  dialog_.show(std::move(request));
  // The arming delay counts from when track first sees this dialog on screen, not from here.
  shownAt_.reset();
}

void PendingApproval::close() {
  dialog_.hide();
  shownAt_.reset();
}

bool PendingApproval::withdraw(const std::string& id) {
  // Only the request currently shown can be withdrawn; any other id leaves the dialog as it is.
  if (!dialog_.Request || dialog_.Request->ID != id) return false;
  logger_.Info("Confirmation request {} ended without an answer", id);
  close();
  return true;
}

void PendingApproval::track(bool onScreen, tui::Clock::time_point now) {
  if (!onScreen || !pending()) {
    shownAt_.reset();
  } else if (!shownAt_) {
    // Set once and kept while the dialog stays visible and pending; losing either resets it, so
    // the delay starts over when it shows again.
    shownAt_ = now;
  }
}

PendingApproval::KeyOutcome PendingApproval::key(const tui::KeyMsg& key, bool onScreen,
                                                 tui::Clock::time_point now) {
  if (!pending()) return KeyOutcome::Ignored;
  track(onScreen, now);
  // Unseen, it answers nothing: the keys belong to the program in front.
  if (!shownAt_) return KeyOutcome::Ignored;
  // For example, with an arming of 500 ms, a key 200 ms after the dialog was first seen is
  // swallowed.
  if (now - *shownAt_ < arming_) {
    // Typed for whatever was there before the dialog appeared: neither an answer nor
    // text for the editor.
    dialog_.setNotice("keys pressed as the dialog appeared were ignored");
    return KeyOutcome::Taken;
  }
  static const char* const scrolling[] = {"ctrl+b",  "ctrl+f",    "ctrl+k",    "ctrl+j",
                                          "ctrl+up", "ctrl+down", "ctrl+home", "ctrl+end"};
  if (!key.paste) {
    for (const char* s : scrolling) {
      // The transcript behind the dialog still scrolls.
      if (key.name() == s) return KeyOutcome::Ignored;
    }
  }
  // A paste reaches the dialog as a single space key, whatever its text.
  auto [handled, state] = dialog_.HandleKey(key.paste ? std::string_view(" ") : key.name());
  // Typing and editing wait until the dialog is answered.
  if (!handled || state == ConfirmationState::Pending) return KeyOutcome::Taken;
  answer(state);
  return KeyOutcome::Answered;
}

void PendingApproval::answer(ConfirmationState state) {
  if (!dialog_.Request) return;
  const std::string id = dialog_.Request->ID;
  logger_.Debug("Confirmation response: {} for request {}", static_cast<int>(state), id);
  if (handler_) {
    agent::ConfirmationResponse response;
    response.RequestID = id;
    response.Approved = state == ConfirmationState::Approved;
    // Reject-remaining goes only with a rejection, and always-this-session only with an approval.
    response.RejectRemaining = !response.Approved && dialog_.rejectRemaining();
    response.AlwaysThisSession = response.Approved && dialog_.alwaysThisSession();
    // A failed send is only logged; the dialog closes either way.
    if (Error err = handler_->Respond(id, response)) {
      logger_.Error("Failed to send confirmation response: {}", err.message());
    }
  }
  close();
}

}  // namespace tovi::ui
