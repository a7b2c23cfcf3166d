// How big a request is, measured before it is sent, and whether a provider refused one
// for being too big. The measure is byte-based: the JSON-escaped size of everything the
// request carries (system prompt, tool declarations, turns, the new message), counted as
// one token per kBytesPerToken bytes. That is close for English text, code and logs;
// other scripts take more tokens per byte, and a provider's refusal covers those.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/error.h"
#include "llm/types.h"

namespace tovi::llm {

inline constexpr size_t kBytesPerToken = 4;

size_t estimatePartBytes(const Part& part);
size_t estimateContentBytes(const Content& content);
size_t estimateContentsBytes(const std::vector<Content>& contents);
size_t estimateToolsBytes(const std::vector<Tool>& tools);
size_t estimateTextBytes(const std::string& text);

inline size_t tokensForBytes(size_t bytes) {
  return (bytes + kBytesPerToken - 1) / kBytesPerToken;
}

// True when err (anywhere in its chain) is a provider's answer that the request does not
// fit the model's context window: an HTTP 400 or 413 whose text says so, or a streamed
// error with one of the usual codes.
bool isContextLengthError(const Error& err);

}  // namespace tovi::llm
