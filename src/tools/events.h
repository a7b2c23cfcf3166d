// What one assistant request reports while it runs, as one closed set of typed events.
// The reasoning loop emits them straight to its caller; a tool that runs a loop of its
// own (a sub-agent) passes its loop's events up through its stream callback, stamped with
// its name. They live here, below the agent, because tools carry them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "base/shared_text.h"
#include "tools/call.h"

namespace tovi::tools {
struct RiskAssessment;  // tools/risk.h, which needs this file through the registry
}

namespace tovi::tools::events {

// Common to every event.
struct Origin {
  int Step = 0;       // 0 before the first tool round
  std::string Agent;  // the sub-agent whose loop emitted it; empty for the main loop
};

// A streamed piece of the model's answer text.
struct TextDelta : Origin {
  std::string Text;
};

// The model asked for this call; it is about to be handed to its executor.
struct ToolCallAnnounced : Origin {
  tools::ToolCall Call;
};

// A call waits for the user's approval. It is emitted on the thread that then waits, so
// whoever hears of it answers through the handler that asked (with RequestID), never by
// returning from the sink.
struct ApprovalNeeded : Origin {
  std::string RequestID;
  tools::ToolCall Call;
  tools::CallPosition Position;
  std::shared_ptr<const tools::RiskAssessment> Assessment;  // never null
  // The dialog may offer "always run this exact command in this session".
  bool OfferSessionApproval = false;
};

// The approval stopped waiting without an answer (its time ran out or its request was
// cancelled), so a dialog showing it closes.
struct ApprovalWithdrawn : Origin {
  std::string RequestID;
};

// The call went to its executor (which may first ask for approval).
struct ToolStarted : Origin {
  std::string Name;
};

// A call's output, or its failure (Err set, Output then what the model is told).
struct ToolFinished : Origin {
  std::string Name;
  std::string Output;
  tovi::Error Err;
};

// The model's answer is being requested again (Attempt counted from 1): the text
// streamed so far for this step is void.
struct StreamRestarted : Origin {
  int Attempt = 2;
};

// The final answer.
struct Answer : Origin {
  SharedText Text;  // the answer itself, shared rather than copied
};

// The request (or the model call behind it) failed.
struct Failure : Origin {
  tovi::Error Err;
};

// The request was cancelled before it had an answer.
struct Cancelled : Origin {
  tovi::Error Err;
};

// A one-line note for the user about the request itself (the conversation was compacted
// to fit the model, a retry follows); not part of the model's answer.
struct Notice : Origin {
  std::string Text;
};

using Event = std::variant<TextDelta, ToolCallAnnounced, ApprovalNeeded, ApprovalWithdrawn,
                           ToolStarted, ToolFinished, StreamRestarted, Answer, Failure, Cancelled,
                           Notice>;

// A returned error aborts the emitter where it says so.
using Sink = std::function<tovi::Error(const Event&)>;

inline const Origin& origin(const Event& e) {
  return std::visit([](const auto& v) -> const Origin& { return v; }, e);
}
inline Origin& origin(Event& e) {
  return std::visit([](auto& v) -> Origin& { return v; }, e);
}

// For logs and tests: "text_delta", "tool_call", "approval", "approval_withdrawn",
// "tool_started", "tool_finished", "stream_restarted", "answer", "failure", "cancelled",
// "notice".
std::string_view name(const Event& e);

}  // namespace tovi::tools::events
