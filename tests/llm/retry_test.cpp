/*
 * Tests RetryWithBackoff and RetryOnInvalidContent, plus the text of APIError and durationText. A
 * Recorder takes the place of the delay function, so each wait is recorded instead of slept. The
 * `failing` helper builds a callable that returns queued errors in order and then 42, counting its
 * calls through a shared int. The expected waits grow from about 5 s to about 10 s with jitter on
 * server errors, while a client error, a send failure or a wrapped error ends after one call.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/context.h"
#include "llm/log.h"
#include "llm/retry.h"

namespace tovi::llm {
namespace {

using namespace std::chrono_literals;

// Records each requested wait and returns the context's error instead of sleeping, so retries run
// at once unless the context has been cancelled.
struct Recorder {
  std::vector<Clock::duration> waits;
  DelayFunc fn() {
    return [this](const Context& ctx, Clock::duration d) -> Error {
      waits.push_back(d);
      return ctx.err();
    };
  }
};

RetryOptions fast(Recorder& r) {
  RetryOptions o = DefaultRetryOptions();
  o.Delay = r.fn();
  return o;
}

// The errors vector is captured by value, but calls is a raw pointer that must outlive the
// returned function.
std::function<Result<int>()> failing(std::vector<Error> errors, int* calls) {
  return [errors, calls]() -> Result<int> {
    int n = (*calls)++;
    if (n < static_cast<int>(errors.size())) return errors[n];
    return 42;
  };
}

TEST(RetryWithBackoff, RetriesServerErrorsWithGrowingJitteredWaits) {
  Recorder rec;
  auto opts = fast(rec);
  int calls = 0;
  auto res =
      RetryWithBackoff<int>(Context::background(),
                            failing({newApiError(503, "a"), newApiError(503, "b")}, &calls), &opts);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(*res, 42);
  EXPECT_EQ(calls, 3);
  ASSERT_EQ(rec.waits.size(), 2u);
  // The bounds allow ±30% around 5 s and 10 s, which fits a doubling base wait with random jitter.
  EXPECT_GE(rec.waits[0], 3500ms);
  EXPECT_LE(rec.waits[0], 6500ms);
  EXPECT_GE(rec.waits[1], 7000ms);
  EXPECT_LE(rec.waits[1], 13000ms);
}

TEST(RetryWithBackoff, FailuresThatAreNotRetried) {
  // A 400, a send failure and a 503 wrapped in another error are each returned unchanged after one
  // call. The wrapped case shows that the 503 inside is not treated as retryable.
  for (Error err : {newApiError(400, "bad"), Error("failed to send request to x: refused"),
                    wrap("outer", newApiError(503, "wrapped"))}) {
    Recorder rec;
    auto opts = fast(rec);
    int calls = 0;
    auto res =
        RetryWithBackoff<int>(Context::background(), failing({err, err, err}, &calls), &opts);
    ASSERT_FALSE(res.ok());
    EXPECT_TRUE(res.error() == err) << err.message();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(rec.waits.empty());
  }
}

TEST(RetryWithBackoff, ExhaustedRateLimitKeepsTheAPIError) {
  Recorder rec;
  auto opts = fast(rec);
  int calls = 0;
  auto e = newApiError(429, "slow down");
  auto res = RetryWithBackoff<int>(Context::background(), failing({e, e, e}, &calls), &opts);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(rec.waits.size(), 2u);
  // After three 429s the message gains a prefix with the attempt count, yet the error still casts
  // to APIError with status 429.
  EXPECT_EQ(res.error().message(), "retry attempts exhausted after 3 attempts: slow down");
  ASSERT_NE(as<APIError>(res.error()), nullptr);
  EXPECT_EQ(as<APIError>(res.error())->StatusCode, 429);
}

TEST(RetryWithBackoff, ZeroAttemptsAndCancelledWait) {
  RetryOptions zero = DefaultRetryOptions();
  // Zero attempts is rejected before the callable runs even once.
  zero.MaxAttempts = 0;
  int calls = 0;
  auto res = RetryWithBackoff<int>(Context::background(), failing({}, &calls), &zero);
  EXPECT_EQ(res.error().message(), "maxAttempts must be a positive number");
  EXPECT_EQ(calls, 0);

  // The real delay: a cancel during the 5 s wait ends it at once.
  auto ctx = Context::withCancel(Context::background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    ctx.cancel();
  });
  auto start = Clock::now();
  // No options are passed, so the real default delay runs. The thread cancels after 50 ms, and the
  // roughly 5 s wait must end well before 3 s have passed.
  auto cancelled = RetryWithBackoff<int>(ctx, failing({newApiError(500, "x")}, &calls));
  canceller.join();
  EXPECT_TRUE(is(cancelled.error(), errCanceled()));
  EXPECT_LT(Clock::now() - start, 3s);
}

TEST(RetryOnInvalidContent, LinearWaitAndFinalError) {
  Recorder rec;
  ContentRetryOptions opts;
  opts.Delay = rec.fn();
  std::vector<int> attempts;
  // The call receives the zero-based attempt number.
  std::function<Result<int>(int)> call = [&](int n) -> Result<int> {
    attempts.push_back(n);
    return n;
  };
  std::function<Error(const int&)> invalid = [](const int&) {
    return newInvalidStreamError("no finish reason", InvalidStreamNoFinishReason);
  };
  auto res = RetryOnInvalidContent<int>(Context::background(), call, invalid, &opts);
  // Default ContentRetryOptions make two attempts with one fixed 500 ms wait between them. The
  // last validation error comes back with a prefix and still casts to InvalidStreamError.
  EXPECT_EQ(attempts, (std::vector<int>{0, 1}));
  ASSERT_EQ(rec.waits.size(), 1u);
  EXPECT_EQ(rec.waits[0], std::chrono::milliseconds(500));
  EXPECT_EQ(res.error().message(), "content validation failed after 2 attempts: no finish reason");
  ASSERT_NE(as<InvalidStreamError>(res.error()), nullptr);

  ContentRetryOptions none;
  // With zero attempts the call never runs, and the message differs from the one given on
  // exhaustion.
  none.MaxAttempts = 0;
  EXPECT_EQ(
      RetryOnInvalidContent<int>(Context::background(), call, invalid, &none).error().message(),
      "content retry attempts exhausted");
}

TEST(APIError, TextWithAndWithoutURL) {
  EXPECT_EQ(newApiError(401, "status 401: no").message(), "status 401: no");
  // Given a URL, method and provider, the message becomes "[provider] METHOD URL - text"; without
  // them it is the text alone.
  EXPECT_EQ(newApiError(401, "status 401: no", "http://h/v1/chat/completions", "POST", "OpenAI")
                .message(),
            "[OpenAI] POST http://h/v1/chat/completions - status 401: no");
}

TEST(DurationText, GoStyle) {
  // Follows Go's time.Duration string form: 90 s gives 1m30s, and 1500 µs gives 1.5ms.
  EXPECT_EQ(detail::durationText(500ms), "500ms");
  EXPECT_EQ(detail::durationText(std::chrono::nanoseconds(5123456789)), "5.123456789s");
  EXPECT_EQ(detail::durationText(90s), "1m30s");
  EXPECT_EQ(detail::durationText(1500us), "1.5ms");
}

}  // namespace
}  // namespace tovi::llm
