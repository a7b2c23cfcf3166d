/*
 * Estimates how many bytes a request will take on the wire, and recognises a provider's refusal of
 * a request that is too long. Each text is measured at its length plus an escaping allowance, and
 * each part, message and tool declaration adds a fixed framing allowance. estimateContentsBytes
 * sums estimateContentBytes, which sums estimatePartBytes, which calls estimateTextBytes for every
 * string it holds. Tool declarations are measured separately by estimateToolsBytes.
 * isContextLengthError checks the text of 400 and 413 API errors, and for any other error looks
 * for the provider code in its message.
 */
#include "llm/context_size.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "llm/retry.h"

namespace tovi::llm {

namespace {

// The keys, quotes and brackets around one message or one part on the wire.
constexpr size_t kMessageOverhead = 32;
constexpr size_t kPartOverhead = 48;
constexpr size_t kToolOverhead = 48;

// A null schema counts as the four bytes of null; any other value is serialised and its length
// taken.
size_t jsonBytes(const Json& value) {
  if (value.is_null()) return 4;
  return json::dump(value).size();
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The text is lowered once and searched for each phrase as a substring, so matching ignores case
// and one hit is enough.
bool saysTooLong(const std::string& text) {
  static constexpr std::array<std::string_view, 10> phrases = {
      "context_length_exceeded",  "context length",        "context window",
      "maximum context",          "too many tokens",       "prompt is too long",
      "input is too long",        "reduce the length",     "tokens exceed",
      "request too large",
  };
  std::string l = lower(text);
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view p) { return l.find(p) != std::string::npos; });
}

}  // namespace

size_t estimateTextBytes(const std::string& text) {
  // Empty text counts as nothing, not even the quotes around it.
  if (text.empty()) return 0;
  // Quotes, backslashes and control characters grow on the wire; counting them twice
  // stays close without serialising every text.
  size_t extra = 2;
  // Each quote, backslash, control byte, <, > or & adds 5 bytes, and the starting 2 covers the
  // surrounding quotes: the text a"b gives 3 + 2 + 5 = 10.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || c < 0x20 || c == '<' || c == '>' || c == '&') extra += 5;
  }
  return text.size() + extra;
}

size_t estimatePartBytes(const Part& part) {
  size_t n = kPartOverhead + estimateTextBytes(part.Text) + estimateTextBytes(part.Thought);
  // Null arguments are measured as an empty object, so a call without arguments still adds the
  // bytes of {}.
  if (part.FunctionCall) {
    // The arguments travel as a JSON text inside a JSON string: escaped once more.
    std::string args = json::dump(part.FunctionCall->Args.is_null() ? Json::object()
                                                                    : part.FunctionCall->Args);
    n += kPartOverhead + part.FunctionCall->Name.size() + part.FunctionCall->ID.size() +
         estimateTextBytes(args);
  }
  if (part.FunctionResponse) {
    std::string response = json::dump(part.FunctionResponse->Response.is_null()
                                          ? Json::object()
                                          : part.FunctionResponse->Response);
    n += kPartOverhead + part.FunctionResponse->Name.size() + part.FunctionResponse->ID.size() +
         estimateTextBytes(response);
  }
  // Inline data counts at its stored length, with no escaping allowance.
  if (part.InlineData) n += part.InlineData->Data.size() + part.InlineData->MimeType.size();
  return n;
}

size_t estimateContentBytes(const Content& content) {
  size_t n = kMessageOverhead;
  for (const auto& p : content.Parts) n += estimatePartBytes(p);
  return n;
}

size_t estimateContentsBytes(const std::vector<Content>& contents) {
  size_t n = 0;
  for (const auto& c : contents) n += estimateContentBytes(c);
  return n;
}

size_t estimateToolsBytes(const std::vector<Tool>& tools) {
  size_t n = 0;
  for (const auto& t : tools) {
    for (const auto& d : t.FunctionDeclarations) {
      n += kToolOverhead + estimateTextBytes(d.Name) + estimateTextBytes(d.Description) +
           jsonBytes(d.Parameters);
    }
  }
  return n;
}

bool isContextLengthError(const Error& err) {
  if (!err) return false;
  // Only 400 and 413 answers qualify, and only when the provider's message or the chain's message
  // names the limit; any other status is false even when the text matches.
  if (const auto* api = as<APIError>(err)) {
    if (api->StatusCode != 400 && api->StatusCode != 413) return false;
    return saysTooLong(api->Message) || saysTooLong(err.message());
  }
  // A streamed error event carries no status; only the provider's code is trusted there.
  return lower(err.message()).find("context_length_exceeded") != std::string::npos;
}

}  // namespace tovi::llm
