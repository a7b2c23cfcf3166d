// A value or an Error, never both.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/error.h"

namespace tovi {

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error err) : err_(std::move(err)) {     // NOLINT: implicit by design
    assert(err_ && "a Result built from an Error needs an actual error");
  }
  // A value of a type that converts to T (a std::string for a Result of shared text).
  template <class U, class = std::enable_if_t<!std::is_same_v<std::decay_t<U>, T> &&
                                              !std::is_same_v<std::decay_t<U>, Error> &&
                                              std::is_convertible_v<U&&, T>>>
  Result(U&& value) : value_(T(std::forward<U>(value))) {}  // NOLINT: implicit by design
  // The same outcome with the value converted.
  template <class U, class = std::enable_if_t<!std::is_same_v<U, T> && std::is_convertible_v<U&&, T>>>
  Result(Result<U>&& other) : err_(other.error()) {  // NOLINT: implicit by design
    if (other.ok()) value_.emplace(T(std::move(*other)));
  }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  const Error& error() const { return err_; }

  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }

  T valueOr(T fallback) const& { return ok() ? *value_ : std::move(fallback); }

 private:
  std::optional<T> value_;
  Error err_;
};

}  // namespace tovi
