// Text that several holders keep without copying it: immutable once made, shared, and read
// as a std::string. An answer of megabytes passes from the request's thread to the screen
// and is kept by more than one of them; each copy of this costs a reference, not the text.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace tovi {

class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}

  const std::string& str() const { return text_ ? *text_ : none(); }
  operator const std::string&() const { return str(); }
  bool empty() const { return str().empty(); }
  size_t size() const { return str().size(); }
  // The text itself, for a holder that keeps it as a shared string; null when empty.
  const std::shared_ptr<const std::string>& shared() const { return text_; }

  friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }
  friend std::ostream& operator<<(std::ostream& os, const SharedText& t) { return os << t.str(); }

 private:
  static const std::string& none() {
    static const std::string empty;
    return empty;
  }
  std::shared_ptr<const std::string> text_;
};

}  // namespace tovi
