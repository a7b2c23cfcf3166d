// Text that several holders keep without copying it: immutable once made, shared, and read
// as a std::string. An answer of megabytes passes from the model client to the
// conversation, the reasoning loop, the screen and the stored session, and is kept by more
// than one of them; each copy of this costs a reference, not the text.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tovi {

class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text)
      : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}
  explicit SharedText(std::string_view text) : SharedText(std::string(text)) {}
  explicit SharedText(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}

  const std::string& str() const { return text_ ? *text_ : none(); }
  operator const std::string&() const { return str(); }
  operator std::string_view() const { return str(); }
  bool empty() const { return str().empty(); }
  size_t size() const { return str().size(); }
  const char* data() const { return str().data(); }
  // The text itself, for a holder that keeps it as a shared string; null when empty.
  const std::shared_ptr<const std::string>& shared() const { return text_; }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.text_ == b.text_ || a.str() == b.str();
  }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
  friend std::ostream& operator<<(std::ostream& os, const SharedText& t) { return os << t.str(); }

 private:
  static const std::string& none() {
    static const std::string empty;
    return empty;
  }
  std::shared_ptr<const std::string> text_;
};

}  // namespace tovi

template <>
struct fmt::formatter<tovi::SharedText> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const tovi::SharedText& t, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(std::string_view(t.str()), ctx);
  }
};
