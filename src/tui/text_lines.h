// Text held as whole lines that several screens can share without copying: a rendered
// block keeps its rows in one of these, and the viewport shows a list of them. The line
// index is sparse (one offset per stride of lines), so a megabyte of short lines costs a
// few kilobytes of index rather than a string per line.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tovi::tui {

class TextLines {
 public:
  // The lines of text, split at '\n' ("" is one empty line, "a\n" two lines). A carriage
  // return before a line feed is dropped, as a terminal would show it.
  explicit TextLines(std::string text);

  size_t lineCount() const { return count_; }
  std::string_view line(size_t i) const;
  const std::string& text() const { return text_; }

 private:
  static constexpr size_t kStride = 32;
  std::string text_;
  std::vector<size_t> marks_;  // where lines 0, kStride, 2*kStride, ... start
  size_t count_ = 1;
};

using SharedLines = std::shared_ptr<const TextLines>;

inline SharedLines makeLines(std::string text) {
  return std::make_shared<const TextLines>(std::move(text));
}

// The pieces joined with line feeds, as one string.
std::string joinLines(const std::vector<SharedLines>& pieces);

}  // namespace tovi::tui
