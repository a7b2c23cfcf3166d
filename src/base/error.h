// Failures as values. An Error is a cheap, copyable handle: empty means success.
// Each error carries its full text and an optional cause that stays inspectable, so
// wrap("failed to read config file", cause) reads "failed to read config file: <cause>"
// while as<T>() and is() can still find the cause in the chain.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tovi {

class Error;

// One link of an error chain. Typed errors derive from it and add their own fields.
class ErrorInfo {
 public:
  explicit ErrorInfo(std::string text) : text_(std::move(text)) {}
  virtual ~ErrorInfo() = default;
  ErrorInfo(const ErrorInfo&) = delete;
  ErrorInfo& operator=(const ErrorInfo&) = delete;

  const std::string& text() const { return text_; }

 protected:
  void setText(std::string text) { text_ = std::move(text); }

 private:
  friend class Error;
  friend Error wrap(std::string_view msg, const Error& cause);
  std::string text_;
  std::shared_ptr<const ErrorInfo> cause_;
};

// Discarding a returned Error hides a failure, so the compiler flags it.
class [[nodiscard]] Error {
 public:
  Error() = default;

  // A plain error with a fixed text.
  explicit Error(std::string text);

  // Builds a typed error: Error::of<APIError>(args...).
  template <class T, class... Args>
  static Error of(Args&&... args) {
    return Error(
        std::shared_ptr<const ErrorInfo>(std::make_shared<T>(std::forward<Args>(args)...)));
  }

  // A typed error that wraps a cause; the typed error's text is taken as it is.
  template <class T, class... Args>
  static Error ofWrapping(Error cause, Args&&... args) {
    auto info = std::make_shared<T>(std::forward<Args>(args)...);
    info->cause_ = cause.info_;
    return Error(std::shared_ptr<const ErrorInfo>(std::move(info)));
  }

  // True when this holds an error.
  explicit operator bool() const { return info_ != nullptr; }
  bool ok() const { return info_ == nullptr; }

  // The full text; empty for success.
  std::string message() const { return info_ ? info_->text() : std::string(); }
  const ErrorInfo* info() const { return info_.get(); }
  Error cause() const { return info_ ? Error(info_->cause_) : Error(); }

  // Identity: two handles to the same error value.
  bool operator==(const Error& other) const { return info_ == other.info_; }

  friend Error wrap(std::string_view msg, const Error& cause);

 private:
  explicit Error(std::shared_ptr<const ErrorInfo> info) : info_(std::move(info)) {}
  std::shared_ptr<const ErrorInfo> info_;
};

// "msg: <cause text>", keeping cause inspectable. Wrapping success gives success.
Error wrap(std::string_view msg, const Error& cause);

// The first error in the chain of type T, or nullptr.
template <class T>
const T* as(const Error& err) {
  for (Error e = err; e; e = e.cause()) {
    if (auto* t = dynamic_cast<const T*>(e.info())) return t;
  }
  return nullptr;
}

// Whether target (compared by identity) is somewhere in err's chain.
bool is(const Error& err, const Error& target);

}  // namespace tovi
