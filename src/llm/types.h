// The provider-independent vocabulary of a conversation with a language model: turns
// (Content) made of pieces (Part), the request and response records a client exchanges,
// the Client interface every provider client offers, and the small records that cross
// to the tool layer.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/channel.h"
#include "base/context.h"
#include "base/json.h"
#include "base/result.h"
#include "base/shared_text.h"

namespace tovi::llm {

using Json = tovi::json::Json;  // keys in ascending byte order

inline constexpr std::string_view RoleUser = "user";
inline constexpr std::string_view RoleModel = "model";

struct FunctionCall {
  std::string Name;
  Json Args;  // an object, or null when absent
  std::string ID;

  bool operator==(const FunctionCall&) const = default;
};

struct FunctionResponse {
  std::string Name;
  Json Response;  // "result" (and "error" when the tool failed) in this system
  std::string ID;

  bool operator==(const FunctionResponse&) const = default;
};

struct InlineData {
  std::string MimeType;
  std::string Data;  // already Base64-encoded

  bool operator==(const InlineData&) const = default;
};

// One piece of a turn; normally exactly one of the first five members is set.
struct Part {
  SharedText Text;  // shared by the copies of a conversation, never copied
  std::optional<llm::FunctionCall> FunctionCall;
  std::optional<llm::FunctionResponse> FunctionResponse;
  std::optional<llm::InlineData> InlineData;
  SharedText Thought;  // shared as Text is
  std::string ThoughtSignature;
  Json Extra;  // provider extras; never stored

  bool operator==(const Part&) const = default;
};

// One conversation turn: "user" for what the program sends, "model" for the answers.
struct Content {
  std::string Role;
  std::vector<Part> Parts;

  bool operator==(const Content&) const = default;
};

// The stored JSON form of turns: {"Role":..,"Parts":[..]} with the part keys "text",
// "functionCall", "functionResponse", "inlineData", "thought", "thoughtSignature" in
// that order, empty members left out. Reading matches keys without regard to case and
// ignores unknown keys.
json::OrderedJson contentToJson(const Content& content);
json::OrderedJson partToJson(const Part& part);
Result<Content> contentFromJson(const Json& value);
Result<Part> partFromJson(const Json& value);
std::string marshalContents(const std::vector<Content>& contents, int indent = -1);
Result<std::vector<Content>> unmarshalContents(std::string_view text);

struct FunctionDeclaration {
  std::string Name;
  std::string Description;
  Json Parameters;  // a JSON-Schema object, passed through unchanged

  bool operator==(const FunctionDeclaration&) const = default;
};

// One set of tool declarations offered to the model.
struct Tool {
  std::vector<FunctionDeclaration> FunctionDeclarations;

  bool operator==(const Tool&) const = default;
};

// Settings of one request, or a client's defaults. Zero values are not sent.
struct GenerateContentConfig {
  double Temperature = 0;
  double TopP = 0;
  int TopK = 0;  // carried, never sent
  int MaxTokens = 0;
  std::vector<std::string> StopSequences;
  std::vector<Tool> Tools;
  std::string SystemInstruction;
  std::optional<Context> AbortSignal;  // carried, never consulted
};

using FinishReason = std::string;
inline constexpr std::string_view FinishReasonStop = "STOP";
inline constexpr std::string_view FinishReasonMaxTokens = "MAX_TOKENS";
inline constexpr std::string_view FinishReasonSafety = "SAFETY";
inline constexpr std::string_view FinishReasonOther = "OTHER";

struct SafetyRating {
  std::string Category;
  std::string Probability;
};

struct Candidate {
  llm::Content Content;
  llm::FinishReason FinishReason;
  int Index = 0;
  std::vector<SafetyRating> SafetyRatings;
};

struct UsageMetadata {
  int PromptTokenCount = 0;
  int CandidatesTokenCount = 0;
  int TotalTokenCount = 0;
};

struct GenerateContentResponse {
  std::vector<Candidate> Candidates;
  std::optional<llm::UsageMetadata> UsageMetadata;
  std::string ModelVersion;
};

using StreamEventType = std::string;
inline constexpr std::string_view StreamEventChunk = "chunk";
inline constexpr std::string_view StreamEventDone = "done";
inline constexpr std::string_view StreamEventRetry = "retry";
inline constexpr std::string_view StreamEventError = "error";
// The last event of a stream that ended well: the whole answer, as the conversation keeps
// it. The chunks before it show the answer arriving; this is the answer.
inline constexpr std::string_view StreamEventResponse = "response";

// One event of a streamed answer; a "chunk" holds one candidate with exactly one part.
struct StreamEvent {
  StreamEventType Type;
  std::optional<GenerateContentResponse> Chunk;
  tovi::Error Error;
};

using StreamEventQueue = Channel<StreamEvent>;

struct SendMessageParams {
  std::vector<Part> Message;                                     // the new user turn's pieces
  std::shared_ptr<GenerateContentConfig> Config;                 // null: the client's own config
  std::string Model;                                             // empty: the client's model
  std::function<tovi::Error(const StreamEvent&)> StreamHandler;  // carried, never called
};

// Records that cross to the tool layer.
struct ToolCall {
  std::string ID;
  std::string Name;
  Json Parameters;  // an object

  bool operator==(const ToolCall&) const = default;
};

struct ToolResult {
  std::string ToolCallID;
  std::string Name;
  std::string Content;  // the tool's output
  std::string Error;    // empty on success

  bool operator==(const ToolResult&) const = default;
};

struct ToolInfo {
  std::string Name;
  std::string Description;
  Json Parameters;  // a JSON-Schema object

  bool operator==(const ToolInfo&) const = default;
};

struct LLMResponse {
  SharedText Text;
  std::vector<ToolCall> ToolCalls;

  bool HasToolCalls() const { return !ToolCalls.empty(); }
};

// Receives the pieces of a streamed answer; a returned error aborts the request. When
// the answer is requested again (attempt counted from 1), the text received so far is
// void and onRestart hears of it before the new attempt's first piece.
struct LLMStreamCallback {
  std::function<tovi::Error(const std::string&)> onText;
  std::function<tovi::Error(int attempt)> onRestart;

  LLMStreamCallback() = default;
  LLMStreamCallback(std::nullptr_t) {}
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, LLMStreamCallback> &&
             std::is_invocable_r_v<tovi::Error, F&, const std::string&>)
  LLMStreamCallback(F f) : onText(std::move(f)) {}

  tovi::Error operator()(const std::string& text) const {
    return onText ? onText(text) : tovi::Error();
  }
  tovi::Error restarted(int attempt) const {
    return onRestart ? onRestart(attempt) : tovi::Error();
  }
  explicit operator bool() const { return static_cast<bool>(onText); }
};

// How the LLM layer sees the tools; tools are run through the tool registry itself.
class ToolRegistry {
 public:
  virtual ~ToolRegistry() = default;
  virtual std::vector<ToolInfo> List() const = 0;
};

// The operations every provider client offers.
class Client {
 public:
  virtual ~Client() = default;

  virtual void AddHistory(Content content) = 0;
  virtual void ClearHistory() = 0;
  virtual tovi::Error Close() = 0;
  virtual std::vector<Content> GetHistory(bool curated) const = 0;
  virtual Result<GenerateContentResponse> SendMessage(const Context& ctx,
                                                      const SendMessageParams& params) = 0;
  // The queue is closed after the last event; the caller may stop reading at any time
  // and must then cancel ctx so the producer ends.
  virtual Result<std::shared_ptr<StreamEventQueue>> SendMessageStream(
      const Context& ctx, const SendMessageParams& params) = 0;
  virtual void SetHistory(const std::vector<Content>& history) = 0;
  virtual void SetTools(std::vector<Tool> tools) = 0;
  // Replaces the system instruction of the client's default config, which is what every
  // request carries; clients without one ignore it.
  virtual void setSystemInstruction(std::string) {}

  // A copy of the client's default request settings, so that callers building their
  // own request config can carry the configured temperature and token limit.
  virtual GenerateContentConfig getDefaultConfig() const { return {}; }
};

}  // namespace tovi::llm
