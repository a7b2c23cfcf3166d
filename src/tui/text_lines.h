// Rows that several screens can share without copying: a rendered block keeps its rows in
// pieces of these, and the viewport shows a list of them. TextLines holds its text drawn
// whole; other kinds draw a row only when it is asked for, so a piece of a hundred
// thousand rows costs its index, not its drawing, until it is on screen.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tovi::tui {

class Lines {
 public:
  virtual ~Lines() = default;
  virtual size_t lineCount() const = 0;
  // Appends row i (nothing when there is no such row).
  virtual void appendLine(size_t i, std::string& out) const = 0;
  // Appends every row, separated by line feeds.
  virtual void appendText(std::string& out) const;
};

// Text drawn whole and split at its line breaks. The line index is sparse (one offset per
// stride of lines), so a megabyte of short lines costs a few kilobytes of index rather than
// a string per line.
class TextLines : public Lines {
 public:
  // The lines of text, split at '\n' ("" is one empty line, "a\n" two lines). A carriage
  // return before a line feed is dropped, as a terminal would show it.
  explicit TextLines(std::string text);

  size_t lineCount() const override { return count_; }
  void appendLine(size_t i, std::string& out) const override { out += line(i); }
  void appendText(std::string& out) const override { out += text_; }
  std::string_view line(size_t i) const;
  const std::string& text() const { return text_; }

 private:
  static constexpr size_t kStride = 32;
  std::string text_;
  std::vector<size_t> marks_;  // where lines 0, kStride, 2*kStride, ... start
  size_t count_ = 1;
};

using SharedLines = std::shared_ptr<const Lines>;

inline SharedLines makeLines(std::string text) {
  return std::make_shared<const TextLines>(std::move(text));
}

// The pieces joined with line feeds, as one string.
std::string joinLines(const std::vector<SharedLines>& pieces);

}  // namespace tovi::tui
