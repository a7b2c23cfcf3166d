/*
 * Builds error values: plain texts, wrapped chains whose text joins each message, and identity
 * search along the chain.
 */
#include "base/error.h"

namespace tovi {

Error::Error(std::string text) : info_(std::make_shared<const ErrorInfo>(std::move(text))) {}

Error wrap(std::string_view msg, const Error& cause) {
  if (!cause) return Error();
  std::string text(msg);
  text += ": ";
  text += cause.message();
  auto info = std::make_shared<ErrorInfo>(std::move(text));
  info->cause_ = cause.info_;
  return Error(std::shared_ptr<const ErrorInfo>(std::move(info)));
}

bool is(const Error& err, const Error& target) {
  // An empty target matches only success.
  if (!target) return !err;
  for (Error e = err; e; e = e.cause()) {
    if (e == target) return true;
  }
  return false;
}

}  // namespace tovi
