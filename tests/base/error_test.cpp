/*
 * Tests Error and Result. An empty Error means success, and wrapping it stays empty. wrap joins
 * messages with ": " and keeps a cause chain. is matches by identity anywhere along that chain,
 * and as finds a typed ErrorInfo subclass through wrapping. Result holds either a value or an
 * Error.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/result.h"

namespace tovi {
namespace {

// A typed error whose message is built from its code, so as<StatusError> can return the code from
// under any wrapping.
class StatusError : public ErrorInfo {
 public:
  explicit StatusError(int code) : ErrorInfo("status " + std::to_string(code)), code(code) {}
  int code;
};

TEST(Error, EmptyMeansSuccessAndWrapKeepsTheChain) {
  Error ok;
  EXPECT_FALSE(ok);
  EXPECT_EQ(ok.message(), "");
  EXPECT_FALSE(wrap("outer", ok)) << "wrapping success stays success";

  Error root("no such file");
  Error mid = wrap("failed to read config file", root);
  Error top = wrap("failed to load", mid);
  EXPECT_EQ(top.message(), "failed to load: failed to read config file: no such file");
  // Each cause() goes down one level of wrapping.
  EXPECT_EQ(top.cause().cause(), root);
  EXPECT_TRUE(is(top, root));
  EXPECT_TRUE(is(top, mid));
  EXPECT_FALSE(is(top, Error("no such file"))) << "identity, not text";
}

TEST(Error, TypedErrorsAreFoundThroughWrapping) {
  Error typed = Error::of<StatusError>(429);
  Error wrapped = wrap("request failed", typed);
  const auto* found = as<StatusError>(wrapped);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->code, 429);
  EXPECT_EQ(wrapped.message(), "request failed: status 429");
  EXPECT_EQ(as<StatusError>(Error("plain")), nullptr);

  // Builds a typed error that also has a cause.
  Error typedWithCause = Error::ofWrapping<StatusError>(Error("socket closed"), 500);
  EXPECT_EQ(typedWithCause.cause().message(), "socket closed");
}

TEST(Result, HoldsValueOrError) {
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  Result<int> bad = Error("boom");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "boom");
  // valueOr gives the fallback when the Result holds an error.
  EXPECT_EQ(bad.valueOr(3), 3);
}

}  // namespace
}  // namespace tovi
