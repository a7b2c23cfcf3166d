/*
 * Gives each kind of Event a fixed short name by visiting the variant with one lambda per
 * alternative. std::visit needs a match for every alternative, so adding an event type without a
 * name here fails to compile.
 */
#include "tools/events.h"

#include "base/overloaded.h"

namespace tovi::tools::events {

std::string_view name(const Event& e) {
  // The names are views of string literals, so the result stays valid after e is gone.
  return std::visit(overloaded{
                        [](const TextDelta&) { return std::string_view("text_delta"); },
                        [](const ToolCallAnnounced&) { return std::string_view("tool_call"); },
                        [](const ApprovalNeeded&) { return std::string_view("approval"); },
                        [](const ApprovalWithdrawn&) {
                          return std::string_view("approval_withdrawn");
                        },
                        [](const ToolStarted&) { return std::string_view("tool_started"); },
                        [](const ToolFinished&) { return std::string_view("tool_finished"); },
                        [](const Answer&) { return std::string_view("answer"); },
                        [](const Failure&) { return std::string_view("failure"); },
                        [](const Cancelled&) { return std::string_view("cancelled"); },
                        [](const StreamRestarted&) { return std::string_view("stream_restarted"); },
                        [](const Notice&) { return std::string_view("notice"); },
                    },
                    e);
}

}  // namespace tovi::tools::events
