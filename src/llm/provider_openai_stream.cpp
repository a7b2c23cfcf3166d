// Streamed answers: server-sent events turned into a queue of StreamEvents.
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/format.h"
#include "llm/error_body.h"
#include "llm/log.h"
#include "llm/provider_openai.h"

namespace tovi::llm {

using detail::keysText;
using detail::moduleLog;
using detail::typeName;
using json::Json;

namespace {

// The queue holds up to ten events; once it is full, emit falls back to a send that waits only
// while the task's context lives.
constexpr size_t kQueueCapacity = 10;
// A failed streamed request's body is only shown in the error; keep a bounded prefix.
constexpr size_t kMaxErrorBody = 1u << 20;

// Wraps a single part in a one-candidate model response, so each streamed piece reaches the reader
// in the same shape as a whole answer.
StreamEvent chunkEvent(Part part) {
  GenerateContentResponse resp;
  Candidate c;
  c.Content.Role = std::string(RoleModel);
  c.Content.Parts.push_back(std::move(part));
  resp.Candidates.push_back(std::move(c));
  return StreamEvent{std::string(StreamEventChunk), std::move(resp), {}};
}

// An event that carries only its type and, for error events, the error; it has no response.
StreamEvent plainEvent(std::string_view type, Error err = {}) {
  return StreamEvent{std::string(type), std::nullopt, std::move(err)};
}

// Yields null when the value is not an object or lacks the key, so callers can test presence and
// type in one condition.
const Json* field(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The integer value of a JSON number that fits an int.
std::optional<int> indexOf(const Json& v) {
  // The value goes through a double, so a fraction is truncated toward zero (2.7 gives 2, -0.5
  // gives 0). NaN, the infinities and values outside the int range give none.
  if (!v.is_number()) return std::nullopt;
  double d = v.get<double>();
  if (!std::isfinite(d) || d > std::numeric_limits<int>::max() ||
      d < std::numeric_limits<int>::min()) {
    return std::nullopt;
  }
  return static_cast<int>(d);
}

// Zero for any number that indexOf rejects, so a token count of 1e12 is recorded as 0.
int truncatedInt(const Json& v) {
  return indexOf(v).value_or(0);
}

}  // namespace

// Collects the answer of one attempt. Each call to makeStreamingAPICall or parseStreamBody makes a
// fresh one, so a retry starts with no text or calls left over from the failed attempt.
struct OpenAIClient::StreamState {
  GenerateContentResponse response;
  std::string text;
  std::string reasoning;
  // Ordered by index, so calls are delivered in ascending index order, gaps or not.
  std::map<int, FunctionCall> calls;
  // Argument fragments, keyed by the same index as calls. They are joined as they arrive and
  // decoded only in finishStream, because one fragment is seldom valid JSON.
  std::map<int, std::string> args;
  // Counts the lines that were processed as chunk objects; it is used only to cap debug logging to
  // the first few.
  int chunks = 0;

  // Exactly one model candidate exists from the start, so candidate() can always use front().
  StreamState() {
    Candidate c;
    c.Content.Role = std::string(RoleModel);
    response.Candidates.push_back(std::move(c));
  }
  Candidate& candidate() { return response.Candidates.front(); }
};

// Returns the queue at once. The user's message enters the history before the task starts, and the
// task adds the answer when it has one.
Result<std::shared_ptr<StreamEventQueue>> OpenAIClient::SendMessageStream(
    const Context& ctx, const SendMessageParams& params) {
  auto queue = std::make_shared<StreamEventQueue>(kQueueCapacity);
  AddHistory(Content{std::string(RoleUser), params.Message});
  // The task's own context lets the destructor end a stream nobody cancels.
  Context taskCtx = Context::withCancel(ctx);
  // params and queue are captured by value, so the task outlives the caller's arguments. It
  // captures this, and the destructor waits for streams_.
  streams_.start([this, taskCtx, params, queue] {
    // For the task's lifetime, the task's context is tied to life_, so the client's end can stop a
    // stream that its caller never cancels.
    ScopedCallback end(life_, [taskCtx] { taskCtx.cancel(); });
    streamTask(taskCtx, params, queue);
  });
  return queue;
}

void OpenAIClient::streamTask(const Context& ctx, SendMessageParams params,
                              const std::shared_ptr<StreamEventQueue>& queue) {
  // A consumer that stops reading must not leave this task blocked: a full queue is
  // waited on only while the context lives.
  Emit emit = [&](StreamEvent ev) {
    // trySend keeps a reader with room from ever waiting. After cancellation, events that do not
    // fit are dropped, not waited on.
    if (queue->trySend(ev)) return;
    if (!ctx.done()) (void)queue->send(ctx, std::move(ev));
  };
  // The streamed body is the plain request plus stream; include_usage asks for the usage chunk,
  // and DisableStreamOptions leaves that field out.
  Json body = buildRequest(params);
  body["stream"] = true;
  if (!compat_.DisableStreamOptions) body["stream_options"] = Json{{"include_usage", true}};

  // Every attempt after the first emits a Retry event before its own chunks and sets temperature
  // to 1.0. The body is shared, so the change stays for any later attempts.
  std::function<Result<GenerateContentResponse>(int)> attempt = [&](int n) {
    if (n > 0) {
      emit(plainEvent(StreamEventRetry));
      body["temperature"] = 1.0;
    }
    return makeStreamingAPICall(ctx, body, emit);
  };
  // An answer counts as complete only with a candidate and a finish reason. A stream that ended
  // without finish_reason is handed back to RetryOnInvalidContent as invalid.
  std::function<Error(const GenerateContentResponse&)> validate =
      [](const GenerateContentResponse& r) -> Error {
    if (r.Candidates.empty()) {
      return newInvalidStreamError("no candidates in response", InvalidStreamNoResponseText);
    }
    if (r.Candidates.front().FinishReason.empty()) {
      return newInvalidStreamError("no finish reason", InvalidStreamNoFinishReason);
    }
    return {};
  };
  auto result = RetryOnInvalidContent(ctx, attempt, validate, &contentRetry_);
  // A final failure reaches the reader as an error event; success is recorded in the history and
  // then sent as the Response event.
  if (!result) {
    emit(plainEvent(StreamEventError, result.error()));
  } else if (!result->Candidates.empty()) {
    // The conversation and the reader share the answer's text.
    AddHistory(result->Candidates.front().Content);
    emit(StreamEvent{std::string(StreamEventResponse), std::move(*result), {}});
  }
  // Closed on every path, so the reader always sees the stream end.
  queue->close();
}

Result<GenerateContentResponse> OpenAIClient::makeStreamingAPICall(const Context& ctx,
                                                                   const Json& body,
                                                                   const Emit& emit) const {
  std::string bodyText = json::dump(body);
  std::string url = chatURL();
  if (auto err = http::checkUrl(url)) return wrap("failed to create request", err);
  http::Request req;
  req.URL = url;
  req.Headers = setRequestHeaders();
  req.Headers.emplace_back("Accept", "text/event-stream");
  req.Body = bodyText;
  // requestTimeout_ bounds each silence between bytes, not the whole stream; zero means no bound.
  req.ReadTimeout = requestTimeout_;
  moduleLog.Debug("[OpenAI] Stream request URL: {}", url);
  moduleLog.Debug("[OpenAI] Stream request model: {}", body.value("model", ""));
  moduleLog.Debug("[OpenAI] Stream request body: {}", bodyText);

  // headSeen tells a request that never got a response apart from one that failed while its body
  // was being read.
  StreamState st;
  bool headSeen = false;
  int status = 0;
  std::string errorBody;
  http::LineReader reader(kMaxStreamLine);
  http::LineHandler onLine = [&](std::string_view line) {
    return processStreamLine(st, line, emit);
  };
  http::ResponseHandler onResponse = [&](const http::Response& head) -> Error {
    headSeen = true;
    status = head.Status;
    moduleLog.Debug("[OpenAI] Stream response status: {}", head.Status);
    moduleLog.Debug("[OpenAI] Stream response headers: {}", http::headersText(head.Headers));
    if (status == 200) moduleLog.Debug("[OpenAI] Starting stream response processing");
    return {};
  };
  // A 200 body goes through the line reader, which passes each complete line to processStreamLine.
  // Other statuses only collect the body for the error, up to 1 MiB: a chunk that would cross the
  // bound is cut, and later chunks are dropped.
  http::DataHandler onData = [&](std::string_view chunk) -> Error {
    if (status == 200) return reader.feed(chunk, onLine);
    if (errorBody.size() < kMaxErrorBody) {
      errorBody.append(chunk.substr(0, kMaxErrorBody - errorBody.size()));
    }
    return {};
  };
  auto resp = http::stream(ctx, req, onResponse, onData);
  // A read timeout is reported as such before anything else, whatever status or partial body was
  // seen.
  if (Error silent = silenceError(resp.ok() ? Error() : resp.error())) {
    moduleLog.Error("[OpenAI] {}", silent.message());
    return silent;
  }
  Error readErr;
  // A failure after the head is kept as readErr so that the partial answer is still assembled in
  // finishStream.
  if (!resp) {
    if (!headSeen) {
      moduleLog.Error("[OpenAI] Stream HTTP request failed: {}", resp.error().message());
      return wrap(fmt::format("failed to send request to {}", url), resp.error());
    }
    readErr = resp.error();
  }
  // A non-200 status wins over any read error; the message comes from the collected (possibly cut)
  // body.
  if (status != 200) {
    moduleLog.Error("[OpenAI] Stream API error: status={}, body={}", status, errorBody);
    return apiError(status, errorBody, url);
  }
  // The provider's own error, sent inside the stream, is the answer's outcome: neither a
  // read failure nor something a second attempt would mend.
  if (auto* inStream = as<APIError>(readErr)) {
    return newApiError(inStream->StatusCode, inStream->Message, url, "POST", providerName_,
                       inStream->ProviderMessage, inStream->ProviderCode);
  }
  // After a clean end, finish hands over a last line that had no line feed; the stop that [DONE]
  // signals is not an error.
  if (!readErr) {
    if (Error err = reader.finish(onLine); err && !(err == http::stop())) readErr = err;
  }
  return finishStream(st, readErr, emit);
}

// The whole body is fed at once. [DONE] ends reading, so text after it is ignored, and an
// in-stream API error comes back unchanged, with status 0 and no URL.
Result<GenerateContentResponse> OpenAIClient::parseStreamBody(std::string_view body,
                                                              const Emit& emit) const {
  StreamState st;
  http::LineReader reader(kMaxStreamLine);
  http::LineHandler onLine = [&](std::string_view line) {
    return processStreamLine(st, line, emit);
  };
  Error err = reader.feed(body, onLine);
  if (!err) err = reader.finish(onLine);
  if (err == http::stop()) err = Error();
  if (as<APIError>(err)) return err;
  return finishStream(st, err, emit);
}

Error OpenAIClient::processStreamLine(StreamState& st, std::string_view line,
                                      const Emit& emit) const {
  // Blank lines only separate server-sent events.
  if (line.empty()) return {};
  if (st.chunks < 5) moduleLog.Debug("[OpenAI] Stream raw line: {}", line);
  std::string_view payload;
  // Both "data: " and "data:" are accepted: "data:{...}" gives a payload from offset 5. Lines such
  // as "event: x" or ": keep-alive" are skipped.
  if (line.rfind("data: ", 0) == 0) {
    payload = line.substr(6);
  } else if (line.rfind("data:", 0) == 0) {
    payload = line.substr(5);
  } else {
    moduleLog.Debug("[OpenAI] Skipping non-data line: {}", line);
    return {};
  }
  if (payload == "[DONE]") {
    moduleLog.Debug("[OpenAI] Stream received [DONE] signal");
    emit(plainEvent(StreamEventDone));
    return http::stop();
  }
  // A payload that is not a JSON object is logged and skipped, so one bad chunk does not end the
  // stream. For example, "data: 42" logs "expected a JSON object, got number".
  auto parsed = json::parse(payload);
  if (parsed && !parsed->is_object()) {
    parsed = Error(fmt::format("expected a JSON object, got {}", parsed->type_name()));
  }
  if (!parsed) {
    moduleLog.Warn("[OpenAI] Failed to parse stream chunk: {}, data: {}", parsed.error().message(),
               payload);
    return {};
  }
  const Json& chunk = *parsed;
  // The error member ends the stream only when summarizeErrorValue recognises it; otherwise the
  // chunk is read like any other. The message falls back to the code when the provider sends no
  // text.
  if (const Json* e = field(chunk, "error")) {
    ErrorBodySummary said;
    if (summarizeErrorValue(*e, said)) {
      moduleLog.Error("[OpenAI] Stream error object: {}", payload);
      std::string message =
          fmt::format("error in stream: {}", said.Message.empty() ? said.Code : said.Message);
      return newApiError(0, std::move(message), {}, "POST", providerName_, std::move(said.Message),
                         std::move(said.Code));
    }
  }
  // k is this chunk's 1-based number. st.chunks advances only at the end, so skipped and error
  // lines are not counted.
  int k = st.chunks + 1;
  if (k <= 3) moduleLog.Debug("[OpenAI] Stream chunk {} keys: {}", k, keysText(chunk));

  const Json* choices = field(chunk, "choices");
  // Only the first choice is read; any others are ignored.
  if (choices && choices->is_array() && !choices->empty()) {
    const Json& choice = choices->front();
    if (!choice.is_object()) {
      moduleLog.Warn("[OpenAI] Stream chunk {} choice is not a map: {}", k, typeName(choice));
    } else {
      const Json* delta = field(choice, "delta");
      if (delta && delta->is_object()) {
        if (k <= 3) moduleLog.Debug("[OpenAI] Stream chunk {} delta keys: {}", k, keysText(*delta));
        // Text is both accumulated for the final part and emitted at once; empty strings are
        // skipped in either case.
        if (const Json* c = field(*delta, "content"); c && c->is_string() && !c->empty()) {
          const auto& text = c->get_ref<const std::string&>();
          st.text += text;
          Part p;
          p.Text = text;
          emit(chunkEvent(std::move(p)));
        }
        if (const Json* r = field(*delta, "reasoning_content");
            r && r->is_string() && !r->empty()) {
          const auto& text = r->get_ref<const std::string&>();
          st.reasoning += text;
          Part p;
          p.Thought = text;
          emit(chunkEvent(std::move(p)));
        }
        // A call arrives in fragments spread over chunks, tied together by index.
        if (const Json* calls = field(*delta, "tool_calls"); calls && calls->is_array()) {
          moduleLog.Debug("[OpenAI] Stream chunk has {} tool calls in delta, raw: {}", calls->size(),
                      valueText(*calls));
          for (size_t j = 0; j < calls->size(); ++j) {
            const Json& tc = (*calls)[j];
            if (!tc.is_object()) {
              moduleLog.Warn("[OpenAI] Stream tool_calls[{}] is not a map: {}", j, typeName(tc));
              continue;
            }
            moduleLog.Debug("[OpenAI] Stream tool_calls[{}] raw map: {}", j, valueText(tc));
            // Without a usable index, the call's position in this array is used: a second element
            // with no index goes to 1. An index of 1.5 becomes 1.
            int index = static_cast<int>(j);
            const Json* idx = field(tc, "index");
            if (auto i = idx ? indexOf(*idx) : std::nullopt) {
              index = *i;
            } else {
              Json shown = idx ? *idx : Json();
              moduleLog.Warn("[OpenAI] Stream tool_calls[{}].index is not a number: {} = {}", j,
                         typeName(shown), valueText(shown));
            }
            // The first fragment for an index creates the call and its empty argument string
            // together, so finishStream always finds both.
            if (!st.calls.count(index)) {
              st.calls[index] = FunctionCall{};
              st.args[index] = std::string();
              moduleLog.Debug("[OpenAI] Stream initialized new tool call at index {}", index);
            }
            FunctionCall& call = st.calls[index];
            // A later non-empty id or name replaces the earlier one; an empty one leaves it as it
            // was.
            if (const Json* id = field(tc, "id"); id && id->is_string() && !id->empty()) {
              call.ID = id->get<std::string>();
              moduleLog.Debug("[OpenAI] Stream tool call[{}] got id: '{}'", index, call.ID);
            }
            if (const Json* fn = field(tc, "function")) {
              if (fn->is_object()) {
                moduleLog.Debug("[OpenAI] Stream tool_calls[{}].function raw: {}", j, valueText(*fn));
                if (const Json* name = field(*fn, "name");
                    name && name->is_string() && !name->empty()) {
                  call.Name = name->get<std::string>();
                  moduleLog.Debug("[OpenAI] Stream tool call[{}] got name: '{}'", index, call.Name);
                }
                if (const Json* a = field(*fn, "arguments"); a && a->is_string()) {
                  st.args[index] += a->get_ref<const std::string&>();
                }
              } else {
                moduleLog.Warn("[OpenAI] Stream tool_calls[{}].function is not a map: {} = {}", j,
                           typeName(*fn), valueText(*fn));
              }
            }
          }
        }
      }
      // Any chunk may carry the finish reason, and a later one overwrites an earlier one.
      if (const Json* fr = field(choice, "finish_reason"); fr && fr->is_string() && !fr->empty()) {
        moduleLog.Debug("[OpenAI] Stream finish reason: {}", fr->get_ref<const std::string&>());
        st.candidate().FinishReason = convertFinishReason(*fr);
      }
    }
  } else if (k <= 5) {
    moduleLog.Debug("[OpenAI] Stream chunk {} has no choices", k);
  }

  // Usage may arrive in a chunk with no choices. It is created on first sight, and each count
  // changes only when that field is a number.
  if (const Json* usage = field(chunk, "usage"); usage && usage->is_object()) {
    moduleLog.Debug("[OpenAI] Stream usage: {}", valueText(*usage));
    if (!st.response.UsageMetadata) st.response.UsageMetadata = UsageMetadata{};
    auto& u = *st.response.UsageMetadata;
    if (const Json* v = field(*usage, "prompt_tokens"); v && v->is_number()) {
      u.PromptTokenCount = truncatedInt(*v);
    }
    if (const Json* v = field(*usage, "completion_tokens"); v && v->is_number()) {
      u.CandidatesTokenCount = truncatedInt(*v);
    }
    if (const Json* v = field(*usage, "total_tokens"); v && v->is_number()) {
      u.TotalTokenCount = truncatedInt(*v);
    }
  }
  st.chunks = k;
  return {};
}

// Parts are built in a fixed order: text, then thought, then calls by ascending index. This runs
// even after a read error, so the calls are still emitted before the error is returned.
Result<GenerateContentResponse> OpenAIClient::finishStream(StreamState& st, const Error& readErr,
                                                           const Emit& emit) const {
  moduleLog.Debug(
      "[OpenAI] Stream processing complete: chunks={}, textLen={}, reasoningLen={}, toolCalls={}",
      st.chunks, st.text.size(), st.reasoning.size(), st.calls.size());
  Candidate& cand = st.candidate();
  // Only the assembled text loses its closing tag; the chunks emitted earlier went out as
  // received.
  if (!st.text.empty()) {
    // The accumulated text becomes the part: a long answer is not copied at its end.
    cleanResponseTextInPlace(st.text);
    Part p;
    p.Text = std::move(st.text);
    cand.Content.Parts.push_back(std::move(p));
  }
  if (!st.reasoning.empty()) {
    Part p;
    p.Thought = std::move(st.reasoning);
    cand.Content.Parts.push_back(std::move(p));
  }
  // Calls are emitted only here, one chunk each, once their arguments are complete. Fragments
  // "{\"a\":" and "1}" give Args {"a":1}, while "[1]" or a cut-off string leave Args unset.
  for (auto& [index, call] : st.calls) {
    const std::string& args = st.args[index];
    if (!args.empty()) {
      // Arguments that do not decode leave the call without them; the tool reports it.
      if (auto decoded = json::parse(args); decoded && decoded->is_object()) {
        call.Args = std::move(*decoded);
      }
    }
    moduleLog.Debug("[OpenAI] Stream completed tool call: name={}, id={}", call.Name, call.ID);
    Part p;
    p.FunctionCall = call;
    cand.Content.Parts.push_back(p);
    emit(chunkEvent(std::move(p)));
  }
  // Prompt-based calls are looked for only when no native call arrived; each call found is emitted
  // as a chunk.
  if (compat_.UsePromptBasedTools && st.calls.empty()) {
    moduleLog.Debug("[OpenAI] Attempting to parse prompt-based tool calls from text");
    cand = parsePromptBasedToolCalls(std::move(cand));
    for (const auto& p : cand.Content.Parts) {
      if (!p.FunctionCall) continue;
      moduleLog.Debug("[OpenAI] Parsed prompt-based tool call: {}", p.FunctionCall->Name);
      emit(chunkEvent(p));
    }
  }
  moduleLog.Debug("[OpenAI] Final stream response: candidates={}, finishReason={}, parts={}",
              st.response.Candidates.size(), cand.FinishReason, cand.Content.Parts.size());
  // With a read error, the caller gets only the wrapped error, and the assembled response is
  // dropped.
  if (readErr) return wrap("error reading stream", readErr);
  return std::move(st.response);
}

}  // namespace tovi::llm
