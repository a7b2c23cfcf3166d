// The loop's events as short texts that tests compare: "kind/step/content", with
// "!error text" for failures. The start of a tool's run and the approvals give an empty
// text, which the recorders leave out: the tests follow what the model asked and what came
// back (the approval tests read the approval events themselves).
#pragma once

#include <string>

#include "base/overloaded.h"
#include "tools/events.h"

namespace tovi::agent::testing {

inline std::string eventText(const tools::events::Event& ev) {
  auto head = [](const char* kind, const tools::events::Origin& o, const std::string& content) {
    return std::string(kind) + "/" + std::to_string(o.Step) + "/" + content;
  };
  return std::visit(
      overloaded{
          [&](const tools::events::TextDelta& e) { return head("thought_chunk", e, e.Text); },
          [&](const tools::events::ToolCallAnnounced& e) { return head("action", e, e.Call.Name); },
          [](const tools::events::ApprovalNeeded&) { return std::string(); },
          [](const tools::events::ApprovalWithdrawn&) { return std::string(); },
          [](const tools::events::ToolStarted&) { return std::string(); },
          [&](const tools::events::ToolFinished& e) {
            if (e.Err) return head("error", e, "") + "!" + e.Err.message();
            return head("observation", e, e.Output);
          },
          [&](const tools::events::Answer& e) { return head("complete", e, e.Text); },
          [&](const tools::events::Failure& e) { return head("error", e, "") + "!" + e.Err.message(); },
          [&](const tools::events::Cancelled& e) {
            return head("cancelled", e, "") + "!" + e.Err.message();
          },
          [&](const tools::events::StreamRestarted& e) {
            return head("restart", e, std::to_string(e.Attempt));
          },
          [&](const tools::events::Notice& e) { return head("notice", e, e.Text); },
      },
      ev);
}

}  // namespace tovi::agent::testing
