// The fixed conversation of the demo model: what it answers to a chat-completions
// request, independent of how the answer travels (one JSON body or server-sent events).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace tovi::demo {

struct ScriptedToolCall {
  std::string id;
  std::string name;
  json::Json arguments;  // an object
};

struct ScriptedReply {
  // The answer text in the pieces it is streamed in; joined, it is the whole text.
  std::vector<std::string> pieces;
  std::optional<ScriptedToolCall> toolCall;
  // "stop" or "tool_calls"
  std::string finishReason = "stop";
};

// The command the demo runs when asked about the disk.
inline constexpr const char* kDiskCommand = "df -h";

// The scripted answer to a request body (already parsed). A question about the disk gets
// a call of execute_command with kDiskCommand; the tool's result gets an answer built
// from it; anything else gets a fixed text that says what the demo can do.
ScriptedReply replyTo(const json::Json& request);

// Splits a text into pieces of one word each (with the blank after it), the way a
// model streams.
std::vector<std::string> wordPieces(const std::string& text);

// The benchmark's answer: n pieces, numbered, at full speed; with pieceBytes, each piece
// is words of at least that many bytes in all, in lines of at most 80 columns.
ScriptedReply benchmarkReply(long n, long pieceBytes = 0);

// One server-sent-event line ("data: {...}\n\n") per piece, then the tool call, the
// finish reason and "data: [DONE]\n\n".
std::vector<std::string> sseEvents(const ScriptedReply& reply, const std::string& model);

// The same answer as one non-streamed chat-completions response body.
std::string completionBody(const ScriptedReply& reply, const std::string& model);

}  // namespace tovi::demo
