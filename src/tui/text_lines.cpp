/*
 * Builds the sparse line index for TextLines and serves single lines from it. Also holds the
 * default Lines::appendText and joinLines, which concatenate pieces with line feeds. The
 * constructor strips CRLF pairs first, so every stored offset refers to the cleaned text.
 */
#include "tui/text_lines.h"

#include <cstring>

namespace tovi::tui {

namespace {

// Compacts in place, with out trailing in; only a '\r' directly before '\n' is skipped, so
// "a\r\nb" becomes "a\nb" while a lone '\r' stays.
void dropCarriageReturns(std::string& s) {
  size_t out = s.find("\r\n");
  if (out == std::string::npos) return;
  for (size_t in = out; in < s.size(); ++in) {
    if (s[in] == '\r' && in + 1 < s.size() && s[in + 1] == '\n') continue;
    s[out++] = s[in];
  }
  s.resize(out);
}

}  // namespace

TextLines::TextLines(std::string text) : text_(std::move(text)) {
  dropCarriageReturns(text_);
  marks_.reserve(text_.size() / (kStride * 16) + 1);
  marks_.push_back(0);
  const char* base = text_.data();
  const char* end = base + text_.size();
  for (const char* p = base; p < end;) {
    const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
    if (!nl) break;
    p = static_cast<const char*>(nl) + 1;
    if (count_ % kStride == 0) marks_.push_back(static_cast<size_t>(p - base));
    ++count_;
  }
  marks_.shrink_to_fit();
}

std::string_view TextLines::line(size_t i) const {
  if (i >= count_) return {};
  size_t start = marks_[i / kStride];
  const char* base = text_.data();
  for (size_t k = i % kStride; k > 0; --k) {
    const void* nl = std::memchr(base + start, '\n', text_.size() - start);
    start = static_cast<size_t>(static_cast<const char*>(nl) - base) + 1;
  }
  const void* nl = std::memchr(base + start, '\n', text_.size() - start);
  size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - base) : text_.size();
  return std::string_view(text_).substr(start, end - start);
}

void Lines::appendText(std::string& out) const {
  for (size_t i = 0; i < lineCount(); ++i) {
    if (i) out += '\n';
    appendLine(i, out);
  }
}

std::string joinLines(const std::vector<SharedLines>& pieces) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += '\n';
    pieces[i]->appendText(out);
  }
  return out;
}

}  // namespace tovi::tui
