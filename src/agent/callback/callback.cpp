/*
 * Converts executor stream events into tool stream events, so that a nested reasoning loop can
 * report through a tool's callback. WrapToolStreamCallback builds an executor callback that
 * converts each event with ToToolStreamEvent and returns the tool callback's result.
 */
#include "agent/callback/callback.h"

namespace tovi::callback {

tools::ToolStreamEvent ToToolStreamEvent(const executor::StreamEvent& event,
                                         const tools::Params& metadata) {
  tools::ToolStreamEvent te;
  te.Type = executor::String(event.Type);
  te.StepNumber = event.StepNumber;
  te.Content = event.Content;
  // The tool call is copied into a new shared const object only when the event carries an action;
  // otherwise ToolCall stays unset.
  if (event.Action) te.ToolCall = std::make_shared<const tools::ToolCall>(*event.Action);
  te.Metadata = metadata;
  te.Error = event.Error;
  return te;
}

executor::StreamCallback WrapToolStreamCallback(const tools::ToolStreamCallback& callback,
                                                const tools::Params& metadata) {
  if (!callback) return {};
  return [callback, metadata](const executor::StreamEvent& event) {
    return callback(ToToolStreamEvent(event, metadata));
  };
}

}  // namespace tovi::callback
