// Every message the interface handles, as one closed set. The event loop carries
// messages of any type; the model turns each into a Message here, in one place, and
// handles it with a visitor that must take every alternative, so a message added to the
// set without a handler does not compile, and a message outside the set is dropped (and
// logged) instead of reaching the editor as if it were typed.
//
// To add a message: declare its type (beside the code that sends it), add it to Message
// below, and give Model::dispatch its handler; the compiler points at anything missed.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "terminal/pty.h"
#include "tui/commands.h"
#include "tui/messages.h"
#include "ui/agent_flow.h"
#include "ui/agent_session.h"
#include "ui/audit_notice.h"
#include "ui/confirmation.h"
#include "ui/interactive.h"
#include "ui/shell_session.h"

namespace tovi::ui {

// The result of a Tab-completion run.
struct CompletionResultMsg {
  std::string Partial;
  std::vector<std::string> Completions;
};

// Delivered by the timer started when a command begins.
struct InteractiveModeCheckMsg {};

// Pointers into the message the loop delivered: nothing is copied, and the message lives
// for the whole of the model's update.
template <class... Ts>
using MessageOf = std::variant<const Ts*...>;

using Message = MessageOf<
    // from the terminal
    tui::KeyMsg, tui::MouseMsg, tui::TerminalReplyMsg, tui::WindowSizeMsg,
    // the shell and the commands it runs
    terminal::PtyOutputMsg, CompletionResultMsg, InteractiveModeCheckMsg, FullScreenReadyMsg,
    FullScreenKeysDueMsg, HookCheckMsg,
    // the assistant
    AgentProgressMsg, AgentProgressDrawMsg, AgentSpinnerTickMsg, AgentResponseMsg,
    ConfirmationRequestMsg, ConfirmationPreparedMsg, ConfirmationWithdrawnMsg, SessionSaveFailedMsg,
    MCPServerEventMsg,
    // the audit trail
    AuditNoticeMsg>;

namespace detail {

template <class T, class Variant>
bool findOne(const tui::Msg& msg, std::optional<Variant>& found) {
  const T* m = std::any_cast<T>(&msg);
  if (m) found.emplace(m);
  return m != nullptr;
}

template <class... Ts>
std::optional<MessageOf<Ts...>> findMessage(const tui::Msg& msg, const MessageOf<Ts...>*) {
  std::optional<MessageOf<Ts...>> found;
  (void)(findOne<Ts>(msg, found) || ...);
  return found;
}

}  // namespace detail

// The message as one of the set; empty for a message of any other type.
inline std::optional<Message> asMessage(const tui::Msg& msg) {
  return detail::findMessage(msg, static_cast<const Message*>(nullptr));
}

}  // namespace tovi::ui
