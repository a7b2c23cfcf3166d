/*
 * Builds the two error records of the LLM client and the helpers the retry templates in the header
 * call between attempts. APIError forms its display text once, from the provider, method, URL and
 * message. DefaultShouldRetry decides which failures earn another try. jittered sizes each wait,
 * the log helpers report it, and wait sleeps through the caller's DelayFunc or, without one,
 * through delay, which stops early when the context ends.
 */
#include "llm/retry.h"

#include <random>
#include <thread>

#include "llm/log.h"

namespace tovi::llm {

namespace {

std::string apiErrorText(int status, const std::string& message, const std::string& url,
                         const std::string& method, const std::string& provider) {
  (void)status;
  if (url.empty()) return message;
  return fmt::format("[{}] {} {} - {}", provider, method, url, message);
}

}  // namespace

// The ErrorInfo base is built before any member, so apiErrorText still reads message and url
// before the member initializers move them away; Details stays default-constructed.
APIError::APIError(int statusCode, std::string message, std::string url, std::string method,
                   std::string provider, std::string providerMessage, std::string providerCode)
    : ErrorInfo(apiErrorText(statusCode, message, url, method, provider)),
      StatusCode(statusCode),
      Message(std::move(message)),
      URL(std::move(url)),
      Method(std::move(method)),
      Provider(std::move(provider)),
      ProviderMessage(std::move(providerMessage)),
      ProviderCode(std::move(providerCode)) {}

Error newApiError(int statusCode, std::string message, std::string url, std::string method,
                  std::string provider, std::string providerMessage, std::string providerCode) {
  return Error::of<APIError>(statusCode, std::move(message), std::move(url), std::move(method),
                             std::move(provider), std::move(providerMessage),
                             std::move(providerCode));
}

InvalidStreamError::InvalidStreamError(std::string message, InvalidStreamType type)
    : ErrorInfo(message), Message(std::move(message)), Type(std::move(type)) {}

Error newInvalidStreamError(std::string message, std::string_view type) {
  return Error::of<InvalidStreamError>(std::move(message), std::string(type));
}

// A null context cannot be cancelled, so the thread simply sleeps the whole duration. With a
// context, a true result from waitFor hands back the context's error so the retry loop stops
// instead of calling again.
Error delay(const Context* ctx, Clock::duration d) {
  if (!ctx) {
    std::this_thread::sleep_for(d);
    return {};
  }
  if (ctx->waitFor(d)) return ctx->err();
  return {};
}

bool DefaultShouldRetry(const Error& err) {
  // A null info gives a null cast and so false: an error with no detail is never retried.
  auto* api = dynamic_cast<const APIError*>(err.info());
  if (!api) return false;
  return api->StatusCode == 429 || (api->StatusCode >= 500 && api->StatusCode <= 599);
}

RetryOptions DefaultRetryOptions() {
  RetryOptions o;
  // Without this predicate RetryOptions would retry every failure, including 4xx responses.
  o.ShouldRetry = DefaultShouldRetry;
  return o;
}

ContentRetryOptions DefaultContentRetryOptions() {
  return ContentRetryOptions{};
}

namespace detail {

void logRetryAttempt(int attempt, const Error& err, Clock::duration wait) {
  std::string w = durationText(wait);
  // The wording follows the same status buckets as DefaultShouldRetry; any other error logs its
  // message.
  if (auto* api = dynamic_cast<const APIError*>(err.info())) {
    if (api->StatusCode == 429) {
      moduleLog.Warn("Attempt {} failed with status 429 (rate limit). Retrying after {}...", attempt,
                 w);
    } else if (api->StatusCode >= 500 && api->StatusCode <= 599) {
      moduleLog.Warn("Attempt {} failed with status {} (server error). Retrying after {}...", attempt,
                 api->StatusCode, w);
    } else {
      moduleLog.Warn("Attempt {} failed with status {}. Retrying after {}...", attempt, api->StatusCode,
                 w);
    }
    return;
  }
  moduleLog.Warn("Attempt {} failed: {}. Retrying after {}...", attempt, err.message(), w);
}

void logContentRetry(int attempt, const Error& err, Clock::duration wait) {
  moduleLog.Warn("Content validation failed (attempt {}): {}. Retrying after {}...", attempt,
             err.message(), durationText(wait));
}

Clock::duration jittered(int delayMs) {
  // One generator per thread, seeded once, so concurrent retries need no lock.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  double base = static_cast<double>(delayMs) * 1e6;  // nanoseconds
  // The factor 2u-1 lies in [-1, 1), so 5000 ms becomes 3.5 s up to just under 6.5 s.
  double ns = base + base * 0.3 * (2 * uniform(rng) - 1);
  // Only a negative delayMs can make this negative; the wait is then zero.
  if (ns < 0) ns = 0;
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds(static_cast<int64_t>(ns)));
}

Error wait(const DelayFunc& fn, const Context& ctx, Clock::duration d) {
  if (fn) return fn(ctx, d);
  return delay(&ctx, d);
}

}  // namespace detail
}  // namespace tovi::llm
