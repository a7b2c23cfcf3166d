/*
 * A chat client for OpenAI-style chat completion endpoints, built on BaseClient's history.
 * SendMessage records the user turn, and buildRequest turns the config and the curated history
 * into a request body through buildMessages and the content converters. makeAPICall posts that
 * body inside the retry loop, and parseResponse with parseCandidate turns the answer back into
 * candidates, the first of which joins the history. compat_ selects the authentication, the stream
 * options, the reasoning text, and whether tools travel natively or through the prompt. That last
 * switch shapes both the request messages and the parsing of answers.
 */
#include "llm/provider_openai.h"

#include <cmath>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "base/format.h"
#include "llm/error_body.h"
#include "llm/log.h"

namespace tovi::llm {

using detail::keysText;
using detail::moduleLog;
using detail::typeName;
using json::Json;

namespace {

// A non-streamed answer larger than this is refused rather than held in memory.
constexpr size_t kMaxResponseBody = 64u << 20;

std::string roleFor(const std::string& role) {
  // Only the model role is renamed, to assistant; every other role is sent as stored.
  return role == RoleModel ? "assistant" : role;
}

int truncatedInt(const Json& v) {
  // Non-numbers, non-finite values and values outside the int range give 0; fractions are cut
  // toward zero, so 12.9 becomes 12 and -3.7 becomes -3.
  if (!v.is_number()) return 0;
  double d = v.get<double>();
  if (!std::isfinite(d) || d > std::numeric_limits<int>::max() ||
      d < std::numeric_limits<int>::min()) {
    return 0;
  }
  return static_cast<int>(d);
}

const Json* field(const Json& object, const char* key) {
  // Returns null for a non-object or a missing key, so callers can chain lookups without their own
  // type checks.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool isNonEmptyString(const Json* v) {
  return v && v->is_string() && !v->get_ref<const std::string&>().empty();
}

}  // namespace

std::optional<ProviderDefaults> getProviderDefaults(std::string_view provider) {
  if (provider == "openai") return ProviderDefaults{std::string(kOpenAIBaseURL), "gpt-4-turbo"};
  if (provider == "glm") return ProviderDefaults{std::string(kGLMBaseURL), "glm-4.6"};
  if (provider == "deepseek") {
    return ProviderDefaults{std::string(kDeepSeekBaseURL), "deepseek-chat"};
  }
  if (provider == "ollama") return ProviderDefaults{std::string(kOllamaBaseURL), "llama3.2"};
  // Unknown providers get no defaults; the factory then requires base_url and model in the
  // settings.
  return std::nullopt;
}

namespace {

// How much of text is left once a closing "</answer>" (with a line feed before it, if any)
// goes.
size_t keptAnswerLength(std::string_view text) {
  constexpr std::string_view withNewline = "\n</answer>";
  constexpr std::string_view marker = "</answer>";
  // A trailing line feed plus marker is removed first, then one more bare marker if present:
  // "Hi\n</answer>" keeps "Hi", and a marker anywhere else in the text stays.
  if (text.ends_with(withNewline)) text.remove_suffix(withNewline.size());
  if (text.ends_with(marker)) text.remove_suffix(marker.size());
  return text.size();
}

}  // namespace

std::string CleanResponseText(std::string_view text) {
  return std::string(text.substr(0, keptAnswerLength(text)));
}

void cleanResponseTextInPlace(std::string& text) {
  text.resize(keptAnswerLength(text));
}

FinishReason convertFinishReason(const Json& value) {
  // A missing or non-string reason leaves the default value.
  if (!value.is_string()) return {};
  const auto& s = value.get_ref<const std::string&>();
  // A tool_calls finish counts as a normal stop; the calls themselves are read from the message.
  if (s == "stop" || s == "tool_calls") return std::string(FinishReasonStop);
  if (s == "length") return std::string(FinishReasonMaxTokens);
  if (s == "content_filter") return std::string(FinishReasonSafety);
  return std::string(FinishReasonOther);
}

OpenAIClient::OpenAIClient(std::string apiKey, std::string baseURL, std::string model,
                           GenerateContentConfig config,
                           std::map<std::string, std::string> customHeaders,
                           CompatibilityMode compat)
    : BaseClient(std::move(config)),
      apiKey_(std::move(apiKey)),
      baseURL_(std::move(baseURL)),
      model_(std::move(model)),
      customHeaders_(std::move(customHeaders)),
      compat_(std::move(compat)),
      backoff_(DefaultRetryOptions()),
      contentRetry_(DefaultContentRetryOptions()) {}

OpenAIClient::~OpenAIClient() {
  // life_ is cancelled before streams_ are joined, and both happen before any member is destroyed.
  life_.cancel();
  streams_.joinAll();
}

Result<std::unique_ptr<OpenAIClient>> NewOpenAIClient(
    std::string apiKey, std::string baseURL, std::string model,
    std::optional<GenerateContentConfig> config, std::map<std::string, std::string> customHeaders,
    CompatibilityMode compat) {
  // The key check can be waived through compat, as the factory does.
  if (apiKey.empty() && !compat.SkipAPIKeyValidation) return Error("API key is required");
  if (baseURL.empty()) baseURL = std::string(kOpenAIBaseURL);
  // Only one trailing slash is dropped here; chatURL appends the path straight to what is left.
  if (!baseURL.empty() && baseURL.back() == '/') baseURL.pop_back();
  if (model.empty()) model = std::string(kDefaultOpenAIModel);
  // These defaults apply only when no config is given at all; a given config is used as it is,
  // zero fields included.
  if (!config) {
    config = GenerateContentConfig{};
    config->Temperature = 0.7;
    config->TopP = 0.95;
    config->MaxTokens = 4096;
  }
  return std::make_unique<OpenAIClient>(std::move(apiKey), std::move(baseURL), std::move(model),
                                        std::move(*config), std::move(customHeaders),
                                        std::move(compat));
}

void OpenAIClient::setRetryOptions(RetryOptions backoff, ContentRetryOptions content) {
  backoff_ = std::move(backoff);
  contentRetry_ = std::move(content);
}

Result<GenerateContentResponse> OpenAIClient::SendMessage(const Context& ctx,
                                                          const SendMessageParams& params) {
  // The user turn is recorded before the body is built, so buildMessages picks it up from the
  // history; it stays there even if every attempt fails.
  AddHistory(Content{std::string(RoleUser), params.Message});
  Json body = buildRequest(params);
  // The body is built once, and every attempt RetryWithBackoff makes sends that same body.
  std::function<Result<GenerateContentResponse>()> call = [&] { return makeAPICall(ctx, body); };
  auto resp = RetryWithBackoff(ctx, call, &backoff_);
  if (!resp) return resp.error();
  // Only the first candidate joins the history; a response with no candidates leaves the user turn
  // without an answer there.
  if (!resp->Candidates.empty()) AddHistory(resp->Candidates.front().Content);
  return resp;
}

Json OpenAIClient::buildRequest(const SendMessageParams& params) const {
  // A config in params replaces the default as a whole instead of being merged with it.
  GenerateContentConfig config = params.Config ? *params.Config : getDefaultConfig();
  Json body = Json::object();
  body["model"] = params.Model.empty() ? model_ : params.Model;
  body["messages"] = buildMessages(config);
  // Zero or negative values are left out, so the endpoint's own values apply, and a temperature of
  // 0 is never sent.
  if (config.Temperature > 0) body["temperature"] = config.Temperature;
  if (config.MaxTokens > 0) body["max_tokens"] = config.MaxTokens;
  if (config.TopP > 0) body["top_p"] = config.TopP;
  if (!config.StopSequences.empty()) body["stop"] = config.StopSequences;
  // Each function declaration becomes one tools entry; in prompt mode the tools are described in
  // the system message instead and none are sent here.
  if (!config.Tools.empty() && !compat_.UsePromptBasedTools) {
    Json tools = Json::array();
    for (const auto& tool : config.Tools) {
      for (const auto& decl : tool.FunctionDeclarations) {
        tools.push_back(Json{{"type", "function"},
                             {"function",
                              {{"name", decl.Name},
                               {"description", decl.Description},
                               {"parameters", decl.Parameters}}}});
      }
    }
    body["tools"] = std::move(tools);
    body["tool_choice"] = "auto";
  }
  return body;
}

Json OpenAIClient::buildMessages(const GenerateContentConfig& config) const {
  // The system text always comes from the client's default config, while the tools come from the
  // config passed in, which may be params.Config.
  std::string system = getDefaultConfig().SystemInstruction;
  if (compat_.UsePromptBasedTools && !config.Tools.empty()) {
    system +=
        ToolsToPrompt(config.Tools, compat_.PromptToolsConfig.value_or(DefaultPromptToolsConfig()));
  }
  Json messages = Json::array();
  // No system message is sent when both the instruction and the tools section are empty.
  if (!system.empty()) messages.push_back(Json{{"role", "system"}, {"content", system}});
  // The curated history is used, so only turns that extractCuratedHistory keeps are sent, and one
  // stored turn can become several messages.
  auto history = GetHistory(true);
  for (size_t i = 0; i < history.size(); ++i) {
    auto converted = convertContentToOpenAIMessages(history[i]);
    moduleLog.Debug("[OpenAI] buildMessages: history[{}] role={} -> {} messages", i, history[i].Role,
                converted.size());
    for (size_t j = 0; j < converted.size(); ++j) {
      moduleLog.Debug("[OpenAI] buildMessages: history[{}] msg[{}]: {}", i, j, valueText(converted[j]));
      messages.push_back(std::move(converted[j]));
    }
  }
  return messages;
}

std::vector<Json> OpenAIClient::convertContentToOpenAIMessages(const Content& content) const {
  if (!compat_.UsePromptBasedTools) {
    size_t responses = 0;
    for (const auto& p : content.Parts) responses += p.FunctionResponse ? 1 : 0;
    // With two or more function responses in one turn, native mode sends each as its own tool
    // message keyed by its ID, and the turn's other parts are not sent.
    if (responses >= 2) {
      std::vector<Json> out;
      for (const auto& p : content.Parts) {
        if (!p.FunctionResponse) continue;
        out.push_back(Json{{"role", "tool"},
                           {"tool_call_id", p.FunctionResponse->ID},
                           {"content", json::dump(p.FunctionResponse->Response)}});
      }
      return out;
    }
  }
  // A turn with one response, and every turn in prompt mode, goes through the single-message
  // conversion.
  return {convertContentToOpenAIMessage(content)};
}

Json OpenAIClient::convertContentToOpenAIMessage(const Content& content) const {
  Json msg = Json::object();
  msg["role"] = roleFor(content.Role);
  std::string text, reasoning;
  Json toolCalls = Json::array();
  Json images = Json::array();
  std::vector<FunctionResponse> collected;
  for (const auto& p : content.Parts) {
    // Text parts and thought parts are each joined in part order, with no separator.
    if (!p.Text.empty()) text += p.Text;
    if (!p.Thought.empty()) reasoning += p.Thought;
    // In prompt mode calls are not sent as tool_calls; they exist only in the model's text.
    if (p.FunctionCall && !compat_.UsePromptBasedTools) {
      toolCalls.push_back(Json{
          {"id", p.FunctionCall->ID},
          {"type", "function"},
          {"function",
           {{"name", p.FunctionCall->Name}, {"arguments", json::dump(p.FunctionCall->Args)}}}});
    }
    if (p.FunctionResponse) {
      // In native mode the first function response ends the conversion: a tool message is
      // returned, and everything else the turn holds is dropped.
      if (!compat_.UsePromptBasedTools) {
        return Json{{"role", "tool"},
                    {"tool_call_id", p.FunctionResponse->ID},
                    {"content", json::dump(p.FunctionResponse->Response)}};
      }
      // In prompt mode responses are gathered and sent back as one Markdown user message.
      collected.push_back(*p.FunctionResponse);
    }
    // The data URL declares base64, with MimeType as its type and Data placed as stored.
    if (p.InlineData) {
      images.push_back(Json{{"type", "image_url"},
                            {"image_url",
                             {{"url", fmt::format("data:{};base64,{}", p.InlineData->MimeType,
                                                  p.InlineData->Data)}}}});
    }
  }
  if (compat_.UsePromptBasedTools && !collected.empty()) {
    return Json{{"role", "user"}, {"content", BuildToolResultMessage(collected)}};
  }
  // With images the content is an array, text first and then the images; without images it is a
  // plain string, and with neither no content key is set.
  if (!images.empty()) {
    Json parts = Json::array();
    if (!text.empty()) parts.push_back(Json{{"type", "text"}, {"text", text}});
    for (auto& img : images) parts.push_back(std::move(img));
    msg["content"] = std::move(parts);
  } else if (!text.empty()) {
    msg["content"] = text;
  }
  if (!toolCalls.empty()) {
    msg["tool_calls"] = std::move(toolCalls);
    // A message that carries only tool calls still gets an empty content string.
    if (!msg.contains("content")) msg["content"] = "";
  }
  // Reasoning is sent back only on assistant messages, and only when the compat switch allows it.
  if (compat_.EnableReasoningContent && !reasoning.empty() && msg["role"] == "assistant") {
    msg["reasoning_content"] = reasoning;
  }
  return msg;
}

http::Headers OpenAIClient::setRequestHeaders() const {
  http::Headers h;
  h.emplace_back("Content-Type", "application/json");
  // Authentication is chosen in this order: the Api-Key header when UseAzureAuth is set, then a
  // custom header name, then a Bearer token; with none of these and an empty key, no auth header
  // is sent.
  if (compat_.UseAzureAuth) {
    h.emplace_back("Api-Key", apiKey_);
  } else if (!compat_.CustomAuthHeader.empty()) {
    h.emplace_back(http::canonicalHeaderKey(compat_.CustomAuthHeader), apiKey_);
  } else if (!apiKey_.empty()) {
    h.emplace_back("Authorization", "Bearer " + apiKey_);
  }
  if (!compat_.Organization.empty()) h.emplace_back("Openai-Organization", compat_.Organization);
  // Custom headers are appended after the auth headers, under canonical names.
  for (const auto& [k, v] : customHeaders_) h.emplace_back(http::canonicalHeaderKey(k), v);
  return h;
}

std::string OpenAIClient::chatURL() const {
  std::string url = baseURL_ + "/chat/completions";
  // The api-version query is added only when UseAzureAuth is set and a version is given.
  if (compat_.UseAzureAuth && !compat_.AzureAPIVersion.empty()) {
    url = fmt::format("{}?api-version={}", url, compat_.AzureAPIVersion);
  }
  return url;
}

Result<GenerateContentResponse> OpenAIClient::makeAPICall(const Context& ctx,
                                                          const Json& body) const {
  std::string bodyText = json::dump(body);
  std::string url = chatURL();
  // The URL is checked before anything is sent.
  if (auto err = http::checkUrl(url)) return wrap("failed to create request", err);
  http::Request req;
  req.URL = url;
  req.Headers = setRequestHeaders();
  req.Body = bodyText;
  // This limits the wait for data rather than the whole request; silenceError turns its expiry
  // into a readable error.
  req.ReadTimeout = requestTimeout_;
  moduleLog.Debug("[OpenAI] Request URL: {}", url);
  moduleLog.Debug("[OpenAI] Request model: {}", body.value("model", ""));
  moduleLog.Debug("[OpenAI] Request body: {}", bodyText);

  // headSeen separates a failure to reach the endpoint from a failure while reading the body after
  // the status arrived.
  bool headSeen = false;
  std::string respBody;
  http::ResponseHandler onResponse = [&](const http::Response& head) -> Error {
    headSeen = true;
    moduleLog.Debug("[OpenAI] Response status: {}", head.Status);
    moduleLog.Debug("[OpenAI] Response headers: {}", http::headersText(head.Headers));
    return {};
  };
  http::DataHandler onData = [&](std::string_view chunk) -> Error {
    // The body is capped at kMaxResponseBody; the error returned here fails the stream and, once
    // the head was seen, reaches the caller through the read-failure branch.
    if (respBody.size() + chunk.size() > kMaxResponseBody) {
      return Error(fmt::format("response body exceeds {} bytes", kMaxResponseBody));
    }
    respBody.append(chunk);
    return {};
  };
  auto resp = http::stream(ctx, req, onResponse, onData);
  // A read timeout is checked first and returned with its own message instead of the generic
  // wrappers.
  if (Error silent = silenceError(resp.ok() ? Error() : resp.error())) {
    moduleLog.Error("[OpenAI] {}", silent.message());
    return silent;
  }
  if (!resp) {
    if (!headSeen) {
      moduleLog.Error("[OpenAI] HTTP request failed: {}", resp.error().message());
      return wrap(fmt::format("failed to send request to {}", url), resp.error());
    }
    moduleLog.Error("[OpenAI] Failed to read response body: {}", resp.error().message());
    return wrap("failed to read response", resp.error());
  }
  moduleLog.Debug("[OpenAI] Response body: {}", respBody);
  // Only status 200 is parsed as an answer; any other status, other 2xx codes included, becomes an
  // API error.
  if (resp->Status == 200) return parseResponse(respBody);
  moduleLog.Error("[OpenAI] API error: status={}, body={}", resp->Status, respBody);
  return apiError(resp->Status, respBody, url);
}

Error OpenAIClient::silenceError(const Error& err) const {
  const auto* timeout = as<http::ReadTimeoutError>(err);
  // Any other error, or none, yields an empty Error, which the caller's if skips.
  if (!timeout) return {};
  auto ms = timeout->After.count();
  // Whole seconds print as seconds and anything else as milliseconds: 30000 gives 30 s, and 1500
  // gives 1500 ms.
  std::string wait = ms % 1000 == 0 ? fmt::format("{} s", ms / 1000) : fmt::format("{} ms", ms);
  return Error::ofWrapping<ErrorInfo>(
      err, fmt::format("no data from {} for {} (request_timeout_s); the request was ended",
                       providerName_, wait));
}

Error OpenAIClient::apiError(int status, std::string_view body, const std::string& url) const {
  ErrorBodySummary said = summarizeErrorBody(body);
  // The status always leads the text, as in status 429: followed by the summary; the bare summary
  // and the provider code travel in their own fields of the API error.
  std::string message = said.Message.empty()
                            ? fmt::format("status {} (empty response body)", status)
                            : fmt::format("status {}: {}", status, said.Message);
  return newApiError(status, std::move(message), url, "POST", providerName_,
                     std::move(said.Message), std::move(said.Code));
}

Result<GenerateContentResponse> OpenAIClient::parseResponse(std::string_view body) const {
  moduleLog.Debug("[OpenAI] Parsing response body, length={}", body.size());
  auto parsed = json::parse(body);
  // A valid JSON value that is not an object is turned into an error, so the failure path below
  // handles both cases.
  if (parsed && !parsed->is_object()) {
    parsed = Error(fmt::format("expected a JSON object, got {}", parsed->type_name()));
  }
  if (!parsed) {
    moduleLog.Error("[OpenAI] Failed to unmarshal response JSON: {}", parsed.error().message());
    return wrap("failed to parse response", parsed.error());
  }
  const Json& root = *parsed;
  moduleLog.Debug("[OpenAI] Parsed response keys: {}", keysText(root));
  GenerateContentResponse out;
  const Json* usage = field(root, "usage");
  if (usage && usage->is_object()) {
    moduleLog.Debug("[OpenAI] Found usage metadata: {}", valueText(*usage));
    UsageMetadata u;
    // Missing or malformed counts read as 0.
    u.PromptTokenCount = truncatedInt(usage->value("prompt_tokens", Json()));
    u.CandidatesTokenCount = truncatedInt(usage->value("completion_tokens", Json()));
    u.TotalTokenCount = truncatedInt(usage->value("total_tokens", Json()));
    out.UsageMetadata = u;
  } else {
    moduleLog.Debug("[OpenAI] No usage metadata found in response");
  }
  if (const Json* model = field(root, "model"); model && model->is_string()) {
    out.ModelVersion = model->get<std::string>();
    moduleLog.Debug("[OpenAI] Model version: {}", out.ModelVersion);
  }
  const Json* choices = field(root, "choices");
  // An absent or empty choices list is logged but is not an error; the response then has no
  // candidates.
  if (choices && choices->is_array() && !choices->empty()) {
    moduleLog.Debug("[OpenAI] Found {} choices in response", choices->size());
    for (size_t j = 0; j < choices->size(); ++j) {
      const Json& choice = (*choices)[j];
      // Malformed choices are skipped one by one, so candidate positions need not match choice
      // positions; Index comes from each choice itself.
      if (!choice.is_object()) {
        moduleLog.Warn("[OpenAI] Choice {} is not a map: {}", j, typeName(choice));
        continue;
      }
      moduleLog.Debug("[OpenAI] Choice {} keys: {}", j, keysText(choice));
      const Json* message = field(choice, "message");
      if (!message || !message->is_object()) {
        moduleLog.Warn("[OpenAI] Choice {} has no message field", j);
        continue;
      }
      moduleLog.Debug("[OpenAI] Choice {} message keys: {}", j, keysText(*message));
      Candidate c = parseCandidate(*message, choice);
      // In prompt mode each candidate's text is scanned for tool calls after the native parse.
      if (compat_.UsePromptBasedTools) c = parsePromptBasedToolCalls(std::move(c));
      out.Candidates.push_back(std::move(c));
    }
  } else {
    moduleLog.Warn("[OpenAI] No choices found in response, raw choices value: {}",
               choices ? valueText(*choices) : std::string("<nil>"));
  }
  moduleLog.Debug("[OpenAI] Parsed response: candidates={}", out.Candidates.size());
  return out;
}

Candidate OpenAIClient::parseCandidate(const Json& message, const Json& choice) const {
  Candidate c;
  c.Content.Role = std::string(RoleModel);
  // Parts come in this order: text, then reasoning, then tool calls; empty strings add no part.
  if (const Json* content = field(message, "content"); isNonEmptyString(content)) {
    Part p;
    // The content text loses a trailing </answer> marker.
    p.Text = CleanResponseText(content->get_ref<const std::string&>());
    c.Content.Parts.push_back(std::move(p));
  }
  if (const Json* reasoning = field(message, "reasoning_content"); isNonEmptyString(reasoning)) {
    Part p;
    p.Thought = reasoning->get<std::string>();
    c.Content.Parts.push_back(std::move(p));
  }
  if (const Json* calls = field(message, "tool_calls"); calls && calls->is_array()) {
    moduleLog.Debug("[OpenAI] Parsing {} tool calls from message", calls->size());
    for (size_t i = 0; i < calls->size(); ++i) {
      const Json& tc = (*calls)[i];
      if (!tc.is_object()) {
        moduleLog.Warn("[OpenAI] tool_calls[{}] is not a map: {}", i, typeName(tc));
        continue;
      }
      moduleLog.Debug("[OpenAI] tool_calls[{}] raw: {}", i, valueText(tc));
      const Json* fn = field(tc, "function");
      if (!fn || !fn->is_object()) {
        moduleLog.Warn("[OpenAI] tool_calls[{}].function is not a map: {}", i,
                   fn ? typeName(*fn) : std::string("<nil>"));
        continue;
      }
      moduleLog.Debug("[OpenAI] tool_calls[{}].function raw: {}", i, valueText(*fn));
      // args stays null when arguments are missing, unparseable or not an object; the call is
      // still kept.
      Json args;
      // Arguments usually arrive as a JSON string and are decoded; an object already in place is
      // taken as it is.
      if (const Json* a = field(*fn, "arguments"); a && a->is_string()) {
        auto decoded = json::parse(a->get_ref<const std::string&>());
        if (decoded && decoded->is_object()) {
          args = std::move(*decoded);
        } else if (decoded) {
          moduleLog.Warn("[OpenAI] Failed to parse tool_calls[{}].function.arguments: {}", i,
                     fmt::format("cannot decode {} into an object", decoded->type_name()));
        } else {
          moduleLog.Warn("[OpenAI] Failed to parse tool_calls[{}].function.arguments: {}", i,
                     decoded.error().message());
        }
      } else if (a && a->is_object()) {
        moduleLog.Debug("[OpenAI] tool_calls[{}].function.arguments is already a map", i);
        args = *a;
      }
      const Json* name = field(*fn, "name");
      // A call without a string name is dropped entirely.
      if (!name || !name->is_string()) {
        Json shown = name ? *name : Json();
        moduleLog.Warn("[OpenAI] tool_calls[{}].function.name is not a string: {} = {}", i,
                   typeName(shown), valueText(shown));
        continue;
      }
      FunctionCall call;
      call.Name = name->get<std::string>();
      call.Args = std::move(args);
      // A missing ID leaves the call's ID empty.
      if (const Json* id = field(tc, "id"); id && id->is_string()) call.ID = id->get<std::string>();
      moduleLog.Debug("[OpenAI] Parsed tool call: name={}, id={}, args={}", call.Name, call.ID,
                  valueText(call.Args));
      Part p;
      p.FunctionCall = std::move(call);
      c.Content.Parts.push_back(std::move(p));
    }
  }
  // A null finish_reason gives the default reason through convertFinishReason.
  if (const Json* fr = field(choice, "finish_reason")) c.FinishReason = convertFinishReason(*fr);
  if (const Json* idx = field(choice, "index"); idx && idx->is_number()) {
    c.Index = truncatedInt(*idx);
  }
  return c;
}

Candidate OpenAIClient::parsePromptBasedToolCalls(Candidate candidate) const {
  auto& parts = candidate.Content.Parts;
  // Only the first part that has text is scanned for tool calls.
  auto textPart =
      std::find_if(parts.begin(), parts.end(), [](const Part& p) { return !p.Text.empty(); });
  if (textPart == parts.end()) return candidate;
  PromptToolsConfig config = compat_.PromptToolsConfig.value_or(DefaultPromptToolsConfig());
  auto parsed = ParsePromptToolCalls(textPart->Text, &config);
  // Parse errors and replies without calls leave the candidate as it was.
  if (parsed.Error || parsed.Calls.empty()) return candidate;
  std::vector<Part> next;
  // When text remains after the calls are removed, the parts become that text followed by the
  // calls, and other parts such as a thought are not carried over; when no text remains, every
  // other part is kept and the calls follow them.
  if (!parsed.Remaining.empty()) {
    Part p;
    p.Text = parsed.Remaining;
    next.push_back(std::move(p));
  } else {
    for (auto it = parts.begin(); it != parts.end(); ++it) {
      if (it != textPart) next.push_back(*it);
    }
  }
  for (auto& call : parsed.Calls) {
    Part p;
    p.FunctionCall = std::move(call);
    next.push_back(std::move(p));
  }
  parts = std::move(next);
  return candidate;
}

}  // namespace tovi::llm
