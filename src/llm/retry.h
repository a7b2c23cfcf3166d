// Retrying model calls: exponential back-off with jitter for rate limits and server
// errors, and a short linear retry for answers that arrive but are not usable. Also
// the two error records of the LLM client.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/context.h"
#include "base/json.h"
#include "base/result.h"

namespace tovi::llm {

// An unsuccessful HTTP status, or an error object the provider sent inside a stream
// (StatusCode 0 then).
class APIError : public ErrorInfo {
 public:
  APIError(int statusCode, std::string message, std::string url = {}, std::string method = {},
           std::string provider = {}, std::string providerMessage = {},
           std::string providerCode = {});

  const int StatusCode;
  const std::string Message;  // "status %d: <summary of the body>"
  const json::Json Details;   // carried, never filled
  const std::string URL;
  const std::string Method;
  const std::string Provider;  // the configured provider name
  // What the provider said: its error.message (or a one-line summary of the body), and
  // its error code or type when it gave one.
  const std::string ProviderMessage;
  const std::string ProviderCode;
};

Error newApiError(int statusCode, std::string message, std::string url = {},
                  std::string method = {}, std::string provider = {},
                  std::string providerMessage = {}, std::string providerCode = {});

using InvalidStreamType = std::string;
inline constexpr std::string_view InvalidStreamNoResponseText = "NO_RESPONSE_TEXT";
inline constexpr std::string_view InvalidStreamNoFinishReason = "NO_FINISH_REASON";

// A streamed answer that cannot be used; its text is Message.
class InvalidStreamError : public ErrorInfo {
 public:
  InvalidStreamError(std::string message, InvalidStreamType type);

  const std::string Message;
  const InvalidStreamType Type;
};

Error newInvalidStreamError(std::string message, std::string_view type);

// Waits for d, or until ctx ends (its error). Without a context it simply sleeps.
Error delay(const Context* ctx, Clock::duration d);

// How retries wait; tests replace it to stay fast and to see the waits.
using DelayFunc = std::function<Error(const Context& ctx, Clock::duration d)>;

struct RetryOptions {
  int MaxAttempts = 3;
  int InitialDelayMs = 5000;
  int MaxDelayMs = 30000;
  std::function<bool(const Error&)> ShouldRetry;  // none: every failure is retried
  DelayFunc Delay;                                // none: delay()
};

struct ContentRetryOptions {
  int MaxAttempts = 2;
  int DelayMs = 500;
  DelayFunc Delay;  // none: delay()
};

// True exactly for an APIError (itself, not a wrapped one) with status 429 or 5xx.
bool DefaultShouldRetry(const Error& err);

RetryOptions DefaultRetryOptions();
ContentRetryOptions DefaultContentRetryOptions();

namespace detail {
void logRetryAttempt(int attempt, const Error& err, Clock::duration wait);
void logContentRetry(int attempt, const Error& err, Clock::duration wait);
// The base delay made up to 30 % shorter or longer at random.
Clock::duration jittered(int delayMs);
Error wait(const DelayFunc& fn, const Context& ctx, Clock::duration d);
}  // namespace detail

template <class T>
Result<T> RetryWithBackoff(const Context& ctx, const std::function<Result<T>()>& call,
                           const RetryOptions* options = nullptr) {
  RetryOptions opts = options ? *options : DefaultRetryOptions();
  if (opts.MaxAttempts < 1) return Error("maxAttempts must be a positive number");
  if (ctx.done()) return ctx.err();
  int currentDelay = opts.InitialDelayMs;
  Error last;
  for (int attempt = 1; attempt <= opts.MaxAttempts; ++attempt) {
    if (ctx.done()) return ctx.err();
    Result<T> result = call();
    if (result.ok()) return result;
    last = result.error();
    if (opts.ShouldRetry && !opts.ShouldRetry(last)) return last;
    if (attempt == opts.MaxAttempts) break;
    Clock::duration waitTime = detail::jittered(currentDelay);
    detail::logRetryAttempt(attempt, last, waitTime);
    if (auto err = detail::wait(opts.Delay, ctx, waitTime)) return err;
    currentDelay = std::min(currentDelay * 2, opts.MaxDelayMs);
  }
  if (!last) return Error("retry attempts exhausted");
  return wrap(fmt::format("retry attempts exhausted after {} attempts", opts.MaxAttempts), last);
}

template <class T>
Result<T> RetryOnInvalidContent(const Context& ctx, const std::function<Result<T>(int)>& call,
                                const std::function<Error(const T&)>& validate,
                                const ContentRetryOptions* options = nullptr) {
  ContentRetryOptions opts = options ? *options : DefaultContentRetryOptions();
  for (int n = 0; n < opts.MaxAttempts; ++n) {
    if (ctx.done()) return ctx.err();
    Result<T> result = call(n);
    if (!result.ok()) return result;
    Error invalid = validate(*result);
    if (!invalid) return result;
    if (n == opts.MaxAttempts - 1) {
      return wrap(fmt::format("content validation failed after {} attempts", opts.MaxAttempts),
                  invalid);
    }
    Clock::duration waitTime = std::chrono::milliseconds(int64_t{opts.DelayMs} * (n + 1));
    detail::logContentRetry(n + 1, invalid, waitTime);
    if (auto err = detail::wait(opts.Delay, ctx, waitTime)) return err;
  }
  return Error("content retry attempts exhausted");
}

}  // namespace tovi::llm
