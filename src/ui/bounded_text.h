// Text that keeps only its most recent part, so that a command printing without end
// cannot exhaust memory. What was dropped is counted, in lines and bytes, and shown as a
// note.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovi::ui {

class BoundedText {
 public:
  // 4 MiB: far more than anyone reads back in a transcript, small enough to render.
  static constexpr size_t kDefaultLimit = size_t{4} << 20;

  explicit BoundedText(size_t limit = kDefaultLimit);

  void append(std::string_view s);
  void assign(std::string_view s);
  void clear();

  // The kept text, preceded by the note line when something was dropped.
  std::string str() const;
  // The kept text alone.
  const std::string& kept() const { return data_; }
  size_t droppedBytes() const { return dropped_; }
  // Lines dropped whole or in part (a line cut in two counts once).
  size_t droppedLines() const { return droppedBreaks_ + (cutMidLine_ ? 1 : 0); }
  size_t limit() const { return limit_; }
  bool empty() const { return data_.empty() && dropped_ == 0; }

 private:
  void drop(std::string_view cut);

  size_t limit_;
  std::string data_;
  size_t dropped_ = 0;
  size_t droppedBreaks_ = 0;
  bool cutMidLine_ = false;
};

// "… 5120 lines earlier not kept (5.0 MiB)"
std::string droppedNote(size_t lines, size_t bytes);

}  // namespace tovi::ui
