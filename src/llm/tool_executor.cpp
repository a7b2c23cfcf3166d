/*
 * Turns one turn of a conversation into a client request and the model's answer into its text and
 * requested tool calls. paramsFor builds every request afresh, carrying the client's sampling
 * settings, the current system prompt (read under promptMu_) and the registry's declarations. Tool
 * results are bounded by resultsMessage and capToolResult before they are sent. sendAndParse reads
 * the first candidate of a single reply. sendAndParseStream forwards cleaned chunk text to the
 * callback, gathers distinct tool calls, resets them when the stream restarts, and takes the text
 * from the stream's final response event.
 */
#include "llm/tool_executor.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/format.h"
#include "llm/log.h"
#include "llm/provider_openai.h"

namespace tovi::llm {

using detail::moduleLog;

namespace {

// Counts function declarations across all tools, for the request log line; a null config counts 0.
size_t declarationCount(const std::shared_ptr<GenerateContentConfig>& config) {
  size_t n = 0;
  if (config) {
    for (const auto& t : config->Tools) n += t.FunctionDeclarations.size();
  }
  return n;
}

// The texts of the parts, one per line; a single text is shared, not copied.
SharedText extractText(const Candidate& c) {
  // The first pass counts non-empty texts and remembers the first one, so zero or one text needs
  // no new string; with none the result is an empty SharedText. Empty texts are skipped in both
  // passes, so no blank lines appear.
  const Part* only = nullptr;
  size_t texts = 0;
  for (const auto& p : c.Content.Parts) {
    if (p.Text.empty()) continue;
    if (++texts == 1) only = &p;
  }
  if (texts <= 1) return only ? only->Text : SharedText();
  std::string out;
  for (const auto& p : c.Content.Parts) {
    if (p.Text.empty()) continue;
    if (!out.empty()) out += '\n';
    out += p.Text.str();
  }
  return out;
}

// Absent arguments show as an empty map, like any other call without arguments.
std::string argsText(const json::Json& args) {
  return valueText(args.is_null() ? json::Json::object() : args);
}

// Where a cut may fall: never inside a UTF-8 character.
size_t backToBoundary(std::string_view s, size_t at) {
  while (at > 0 && at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  return at;
}

// A byte of the form 10xxxxxx continues a character; stepping past such bytes makes the tail start
// on a lead byte. An index at the end of the string stays where it is.
size_t forwardToBoundary(std::string_view s, size_t at) {
  while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
  return at;
}

// Calls keep part order, and nothing is merged here, unlike in the streamed path.
std::vector<ToolCall> extractToolCalls(const Candidate& c) {
  std::vector<ToolCall> out;
  for (const auto& p : c.Content.Parts) {
    if (p.FunctionCall) {
      out.push_back(ToolCall{p.FunctionCall->ID, p.FunctionCall->Name, p.FunctionCall->Args});
    }
  }
  return out;
}

}  // namespace

std::string extractMessageText(const std::vector<Part>& parts) {
  std::string out;
  auto add = [&](const std::string& piece) {
    if (!out.empty()) out += ' ';
    out += piece;
  };
  // A part with both a text and a function response adds both, text first; a null response prints
  // as an empty map.
  for (const auto& p : parts) {
    if (!p.Text.empty()) add(p.Text);
    if (p.FunctionResponse) {
      add(fmt::format(
          "[ToolResult: {} -> {}]", p.FunctionResponse->Name,
          valueText(p.FunctionResponse->Response.is_null() ? json::Json::object()
                                                           : p.FunctionResponse->Response)));
    }
  }
  return out;
}

std::vector<Tool> convertRegistryToLLMTools(const ToolRegistry* registry) {
  if (!registry) return {};
  // auto deduces a value, so infos is a local list and its fields can be moved into the
  // declarations.
  auto infos = registry->List();
  if (infos.empty()) return {};
  Tool tool;
  for (auto& info : infos) {
    tool.FunctionDeclarations.push_back(FunctionDeclaration{
        std::move(info.Name), std::move(info.Description), std::move(info.Parameters)});
  }
  return {std::move(tool)};
}

// For example, if text is 100000 bytes, limit is 65536 and the note came to 160 bytes, room is
// 65376: the head keeps 32688 bytes and the tail starts at 67312, so 34624 bytes are reported
// omitted. Cuts only move inward, which can only shrink what is kept.
std::string capToolResult(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  // The note is sized for the largest count first, so the total never exceeds limit.
  auto note = [&](size_t omitted) {
    return fmt::format(
        "\n\n[... {} bytes omitted from the middle of this tool result: it was {} bytes, "
        "more than the {} bytes sent to the model ...]\n\n",
        omitted, text.size(), limit);
  };
  // When limit is no larger than the note, room is 0 and the result is the note alone.
  size_t room = limit > note(text.size()).size() ? limit - note(text.size()).size() : 0;
  size_t headEnd = backToBoundary(text, room / 2);
  // room is below limit, and limit is below text.size() here, so this subtraction cannot wrap.
  size_t tailStart = forwardToBoundary(text, text.size() - (room - room / 2));
  return text.substr(0, headEnd) + note(tailStart - headEnd) + text.substr(tailStart);
}

ToolExecutor::ToolExecutor(std::shared_ptr<Client> client,
                           std::shared_ptr<const ToolRegistry> registry, std::string systemPrompt,
                           ToolExecutorConfig config)
    : client_(std::move(client)),
      registry_(std::move(registry)),
      systemPrompt_(std::move(systemPrompt)),
      config_(config) {
  // Zero means unset, so the default applies however the executor was built.
  if (config_.MaxToolResultBytes == 0) config_.MaxToolResultBytes = kDefaultToolResultLimit;
}

std::unique_ptr<ToolExecutor> NewToolExecutor(std::shared_ptr<Client> client,
                                              std::shared_ptr<const ToolRegistry> registry,
                                              std::string systemPrompt,
                                              std::optional<ToolExecutorConfig> config) {
  ToolExecutorConfig cfg = config.value_or(ToolExecutorConfig{});
  // MaxToolResultBytes is left for the constructor to default.
  if (cfg.MaxObservationLength < 1) cfg.MaxObservationLength = 4000;
  // Without a registry the client's tools are left as they are; paramsFor still attaches the
  // current declarations to each request.
  if (registry) client->SetTools(convertRegistryToLLMTools(registry.get()));
  return std::make_unique<ToolExecutor>(std::move(client), std::move(registry),
                                        std::move(systemPrompt), cfg);
}

void ToolExecutor::ClearHistory() {
  client_->ClearHistory();
}

std::shared_ptr<Client> ToolExecutor::GetClient() const {
  return client_;
}

std::vector<Content> ToolExecutor::GetHistory(bool curated) const {
  return client_->GetHistory(curated);
}

SendMessageParams ToolExecutor::paramsFor(std::vector<Part> message) const {
  // A new config per request, so a change in the registry or the prompt reaches the next request.
  auto config = std::make_shared<GenerateContentConfig>();
  // The configured sampling settings travel with every request; a request config
  // without them would silently drop what the user set.
  GenerateContentConfig defaults = client_->getDefaultConfig();
  config->Temperature = defaults.Temperature;
  config->TopP = defaults.TopP;
  config->MaxTokens = defaults.MaxTokens;
  config->StopSequences = defaults.StopSequences;
  {
    std::lock_guard lock(promptMu_);
    config->SystemInstruction = systemPrompt_;
  }
  config->Tools = convertRegistryToLLMTools(registry_.get());
  SendMessageParams params;
  params.Message = std::move(message);
  params.Config = std::move(config);
  return params;
}

// The client is updated outside the lock; only systemPrompt_ is guarded by promptMu_, so later
// requests built by paramsFor see the new prompt.
void ToolExecutor::setSystemPrompt(std::string prompt) {
  client_->setSystemInstruction(prompt);
  std::lock_guard lock(promptMu_);
  systemPrompt_ = std::move(prompt);
}

std::string ToolExecutor::SystemPrompt() const {
  std::lock_guard lock(promptMu_);
  return systemPrompt_;
}

static std::vector<Part> textMessage(const std::string& text) {
  Part p;
  p.Text = text;
  return {std::move(p)};
}

// Every tool result is bounded here, the one place all of them pass on their way to the
// model (built-in, MCP and sub-agent tools alike): one oversized result would otherwise
// ride along in every later request of the conversation.
static std::vector<Part> resultsMessage(const std::vector<ToolResult>& results, size_t limit) {
  // Each result becomes one FunctionResponse part carrying the tool name and call ID, in the order
  // given.
  std::vector<Part> parts;
  for (const auto& r : results) {
    json::Json response = json::Json::object();
    // A failed call carries its text twice (as the observation and as the error); the
    // error gets at most half of the room then.
    std::string error = capToolResult(r.Error, r.Content.empty() ? limit : limit / 2);
    // With limit 65536 and an error of 1000 bytes, content may take 64536; an error of 50000 bytes
    // is cut to 32768, leaving content 32768. With no content the error may use the whole limit.
    // "result" is always set, even when empty.
    response["result"] = capToolResult(r.Content, limit - std::min(limit / 2, error.size()));
    // The error key appears only when the tool reported an error.
    if (!r.Error.empty()) response["error"] = std::move(error);
    Part p;
    p.FunctionResponse = FunctionResponse{r.Name, std::move(response), r.ToolCallID};
    parts.push_back(std::move(p));
  }
  return parts;
}

Result<LLMResponse> ToolExecutor::SendMessage(const Context& ctx, const std::string& text) {
  return sendAndParse(ctx, paramsFor(textMessage(text)));
}

Result<LLMResponse> ToolExecutor::SendMessageStream(const Context& ctx, const std::string& text,
                                                    const LLMStreamCallback& callback) {
  return sendAndParseStream(ctx, paramsFor(textMessage(text)), callback);
}

Result<LLMResponse> ToolExecutor::SendToolResults(const Context& ctx,
                                                  const std::vector<ToolResult>& results) {
  return sendAndParse(ctx, paramsFor(resultsMessage(results, config_.MaxToolResultBytes)));
}

Result<LLMResponse> ToolExecutor::SendToolResultsStream(const Context& ctx,
                                                        const std::vector<ToolResult>& results,
                                                        const LLMStreamCallback& callback) {
  return sendAndParseStream(ctx, paramsFor(resultsMessage(results, config_.MaxToolResultBytes)),
                            callback);
}

Result<LLMResponse> ToolExecutor::sendAndParse(const Context& ctx,
                                               const SendMessageParams& params) {
  // A context that has already ended returns its error before any logging or request.
  if (ctx.done()) return ctx.err();
  std::string message = extractMessageText(params.Message);
  moduleLog.Info("LLM request: message={} chars, tools={}", message.size(),
             declarationCount(params.Config));
  moduleLog.Debug("Request message:\n{}", message);
  auto resp = client_->SendMessage(ctx, params);
  if (!resp) {
    moduleLog.Error("LLM call error: {}", resp.error().message());
    return wrap("LLM error", resp.error());
  }
  // Only the first candidate is read; an empty list is an error rather than an empty answer.
  if (resp->Candidates.empty()) {
    moduleLog.Error("LLM response error: {}", "no candidates in response");
    return Error("no candidates in response");
  }
  const Candidate& c = resp->Candidates.front();
  LLMResponse out{extractText(c), extractToolCalls(c)};
  moduleLog.Info("LLM response: text={} chars, tool_calls={}", out.Text.size(), out.ToolCalls.size());
  if (!out.Text.empty()) moduleLog.Debug("Response text:\n{}", out.Text);
  for (const auto& call : out.ToolCalls) {
    moduleLog.Info("Tool call requested: {}({})", call.Name, argsText(call.Parameters));
  }
  return out;
}

Result<LLMResponse> ToolExecutor::sendAndParseStream(const Context& ctx,
                                                     const SendMessageParams& params,
                                                     const LLMStreamCallback& callback) {
  if (ctx.done()) return ctx.err();
  std::string message = extractMessageText(params.Message);
  moduleLog.Info("LLM stream request: message={} chars, tools={}", message.size(),
             declarationCount(params.Config));
  moduleLog.Debug("Request message:\n{}", message);
  // Ending this child when we stop reading tells the streaming task that nobody is
  // listening any more, whatever the reason we stopped.
  Context streamCtx = Context::withCancel(ctx);
  // The destructor cancels streamCtx on every return below, including callback failures and stream
  // errors.
  struct CancelOnExit {
    Context c;
    ~CancelOnExit() { c.cancel(); }
  } cancelOnExit{streamCtx};

  auto queue = client_->SendMessageStream(streamCtx, params);
  if (!queue) {
    moduleLog.Error("LLM stream call error: {}", queue.error().message());
    return wrap("LLM error", queue.error());
  }
  // The chunks show the answer arriving; the answer itself is the stream's last event,
  // the text the conversation keeps, so it is not gathered a second time here.
  std::optional<GenerateContentResponse> response;
  std::vector<FunctionCall> calls;
  int attempt = 1;
  // The key is the call ID, or its name when the ID is empty, so two ID-less calls to the same
  // tool count as one.
  auto seen = [&](const FunctionCall& fc) {
    const std::string& key = fc.ID.empty() ? fc.Name : fc.ID;
    for (const auto& c : calls) {
      if ((c.ID.empty() ? c.Name : c.ID) == key) return true;
    }
    return false;
  };
  while (true) {
    // recv waits on the caller's ctx. A failed recv is that context's error when it has ended;
    // otherwise it means the queue closed.
    auto ev = (*queue)->recv(ctx);
    if (!ev) {
      if (ctx.done()) return ctx.err();
      break;  // closed
    }
    if (ev->Type == StreamEventChunk) {
      if (ev->Chunk && !ev->Chunk->Candidates.empty()) {
        for (const auto& p : ev->Chunk->Candidates.front().Content.Parts) {
          if (!p.Text.empty()) {
            if (callback) {
              // Text is cleaned before it reaches the callback and is not sent when nothing
              // remains; a callback error ends the stream at once.
              std::string piece = CleanResponseText(p.Text);
              if (!piece.empty()) {
                if (auto err = callback(piece)) return wrap("callback error", err);
              }
            }
          }
          if (p.FunctionCall && !seen(*p.FunctionCall)) {
            calls.push_back(*p.FunctionCall);
            moduleLog.Debug("Accumulated tool call from stream: {}", p.FunctionCall->Name);
          }
        }
      }
    } else if (ev->Type == StreamEventRetry) {
      // The answer starts afresh; what came before would otherwise be glued to it.
      ++attempt;
      // Only the gathered calls are dropped; the callback learns of the restart through restarted
      // and may end the stream by returning an error.
      calls.clear();
      moduleLog.Warn("LLM stream restarted (attempt {})", attempt);
      if (auto err = callback.restarted(attempt)) return wrap("callback error", err);
    } else if (ev->Type == StreamEventResponse) {
      // If several response events arrive, the last one wins.
      response = std::move(ev->Chunk);
    } else if (ev->Type == StreamEventError) {
      moduleLog.Error("LLM stream error: {}", ev->Error.message());
      return wrap("LLM stream error", ev->Error);
    }
    // Checked after every event, so a cancelled caller stops between events even while the queue
    // keeps producing.
    if (ctx.done()) return ctx.err();
  }
  // Chunks and tool calls alone do not make an answer; without a response event that has a
  // candidate, the call fails.
  if (!response || response->Candidates.empty()) {
    moduleLog.Error("LLM stream error: {}", "the stream ended without an answer");
    return Error("LLM stream error: the stream ended without an answer");
  }
  LLMResponse out;
  out.Text = extractText(response->Candidates.front());
  // The text comes from the final response, but the tool calls come from the chunks, in the order
  // they first arrived.
  for (const auto& fc : calls) {
    moduleLog.Info("Tool call requested: {}({})", fc.Name, argsText(fc.Args));
    out.ToolCalls.push_back(ToolCall{fc.ID, fc.Name, fc.Args});
  }
  moduleLog.Info("LLM stream response: text={} chars, tool_calls={}", out.Text.size(),
             out.ToolCalls.size());
  if (!out.Text.empty()) moduleLog.Debug("Response text:\n{}", out.Text);
  return out;
}

}  // namespace tovi::llm
