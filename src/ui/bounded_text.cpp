#include "ui/bounded_text.h"

#include <algorithm>

#include <fmt/format.h>

namespace tovi::ui {

namespace {

// How far past the cut a line break is looked for, so a kept text starts with a whole
// line; beyond that the cut falls on a character boundary instead.
constexpr size_t kLineSearch = 64 * 1024;

bool isContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::string sizeText(size_t bytes) {
  constexpr double kKiB = 1024.0;
  double b = static_cast<double>(bytes);
  if (bytes < 1024) return fmt::format("{} bytes", bytes);
  if (b < kKiB * kKiB) return fmt::format("{:.1f} KiB", b / kKiB);
  if (b < kKiB * kKiB * kKiB) return fmt::format("{:.1f} MiB", b / (kKiB * kKiB));
  return fmt::format("{:.1f} GiB", b / (kKiB * kKiB * kKiB));
}

// Moves a cut forward so the kept text starts a line, or at least a character.
size_t alignCut(std::string_view s, size_t cut) {
  if (cut == 0 || s[cut - 1] == '\n') return cut;
  size_t newline = s.find('\n', cut);
  if (newline != std::string_view::npos && newline - cut < kLineSearch) return newline + 1;
  while (cut < s.size() && isContinuationByte(s[cut])) ++cut;
  return cut;
}

}  // namespace

std::string droppedNote(size_t lines, size_t bytes) {
  return fmt::format("… {} {} earlier not kept ({})", lines, lines == 1 ? "line" : "lines",
                     sizeText(bytes));
}

BoundedText::BoundedText(size_t limit) : limit_(std::max<size_t>(limit, 16)) {}

void BoundedText::append(std::string_view s) {
  if (s.size() > limit_) {
    // Only the tail can survive; skip copying the rest.
    size_t skip = alignCut(s, s.size() - limit_);
    drop(data_);
    drop(s.substr(0, skip));
    data_.assign(s.substr(skip));
    return;
  }
  data_.append(s);
  if (data_.size() <= limit_) return;
  // Cut an eighth below the limit so that a stream of small appends trims rarely and the
  // total work stays linear in what was appended.
  size_t cut = alignCut(data_, data_.size() - (limit_ - limit_ / 8));
  drop(std::string_view(data_).substr(0, cut));
  data_.erase(0, cut);
}

void BoundedText::drop(std::string_view cut) {
  if (cut.empty()) return;
  dropped_ += cut.size();
  droppedBreaks_ += static_cast<size_t>(std::count(cut.begin(), cut.end(), '\n'));
  cutMidLine_ = cut.back() != '\n';
}

void BoundedText::assign(std::string_view s) {
  clear();
  append(s);
}

void BoundedText::clear() {
  data_.clear();
  dropped_ = 0;
  droppedBreaks_ = 0;
  cutMidLine_ = false;
}

std::string BoundedText::str() const {
  if (dropped_ == 0) return data_;
  return droppedNote(droppedLines(), dropped_) + "\n" + data_;
}

}  // namespace tovi::ui
