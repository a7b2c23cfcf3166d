/*
 * Maps StreamEventType values to and from their names. It also adapts one StreamCallback into
 * per-step handlers and into a tool stream callback; each turns its arguments into a StreamEvent
 * and passes that on.
 */
#include <array>

#include "agent/executor/react.h"

namespace tovi::executor {

namespace {

// Both directions read names by position: the name at index i belongs to the enum value i.
constexpr std::array<std::string_view, 6> kNames = {"thought",     "thought_chunk", "action",
                                                    "observation", "error",         "complete"};

}  // namespace

std::string String(StreamEventType type) {
  auto i = static_cast<int>(type);
  // A value outside the table, such as one cast from 6, gives "unknown" instead of reading past
  // the array.
  if (i < 0 || i >= static_cast<int>(kNames.size())) return "unknown";
  return std::string(kNames[static_cast<size_t>(i)]);
}

StreamEventType ParseStreamEventType(std::string_view name) {
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<StreamEventType>(i);
  }
  // A name not in the table, such as a tool's own event type, arrives as an observation instead of
  // being dropped.
  return StreamEventType::Observation;
}

std::optional<stepHandler> createStreamHandler(const StreamCallback& callback) {
  if (!callback) return std::nullopt;
  // Captures callback by value, so the returned handlers stay usable after the argument is gone.
  auto send = [callback](StreamEventType type, int step, std::string content) {
    StreamEvent e;
    e.Type = type;
    e.StepNumber = step;
    e.Content = std::move(content);
    return callback(e);
  };
  stepHandler h;
  h.onThought = [send](int step, const std::string& text) {
    return send(StreamEventType::Thought, step, text);
  };
  h.onThoughtChunk = [send](int step, const std::string& text) {
    return send(StreamEventType::ThoughtChunk, step, text);
  };
  // Action events carry the call itself, with the tool's name as Content.
  h.onAction = [callback](int step, const tools::ToolCall& call) {
    StreamEvent e;
    e.Type = StreamEventType::Action;
    e.StepNumber = step;
    e.Content = call.Name;
    e.Action = call;
    return callback(e);
  };
  // The observation's error is dropped; only the output reaches the callback.
  h.onObservation = [send](int step, const std::string& output, const tovi::Error&) {
    return send(StreamEventType::Observation, step, output);
  };
  h.onComplete = [send](int step, const std::string& answer) {
    return send(StreamEventType::Complete, step, answer);
  };
  h.onError = [callback](int step, const tovi::Error& err) {
    StreamEvent e;
    e.Type = StreamEventType::Error;
    e.StepNumber = step;
    e.Error = err;
    // The loop is already failing or moving on; a refusal here changes nothing.
    (void)callback(e);
  };
  return h;
}

tools::ToolStreamCallback wrapStreamCallback(const StreamCallback& callback) {
  // An empty callback gives an empty result that the caller can test for.
  if (!callback) return {};
  return [callback](const tools::ToolStreamEvent& te) {
    StreamEvent e;
    e.Type = ParseStreamEventType(te.Type);
    e.StepNumber = te.StepNumber;
    e.Content = te.Content;
    if (te.ToolCall) e.Action = *te.ToolCall;
    e.Error = te.Error;
    return callback(e);
  };
}

}  // namespace tovi::executor
