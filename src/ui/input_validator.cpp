#include "ui/input_validator.h"

#include <vector>

#include "base/text.h"

namespace tovi::ui {

bool InputValidator::IsCommandComplete(std::string_view text) const {
  if (text.empty()) return true;
  return areQuotesClosed(text) && areBracketsClosed(text) && !hasLineContinuation(text);
}

bool InputValidator::areQuotesClosed(std::string_view text) const {
  bool inSingle = false, inDouble = false, escaped = false;
  for (size_t i = 0; i < text.size();) {
    char32_t r = text::decodeRune(text, i);
    if (r == U'\\' && !escaped) {
      escaped = true;
      continue;
    }
    if (r == U'\'' && !inDouble && !escaped) inSingle = !inSingle;
    if (r == U'"' && !inSingle && !escaped) inDouble = !inDouble;
    escaped = false;
  }
  return !inSingle && !inDouble;
}

bool InputValidator::areBracketsClosed(std::string_view text) const {
  std::vector<char32_t> open;
  bool inSingle = false, inDouble = false, escaped = false;
  for (size_t i = 0; i < text.size();) {
    char32_t r = text::decodeRune(text, i);
    if (escaped) {
      escaped = false;
      continue;
    }
    switch (r) {
      case U'\\':
        escaped = true;
        break;
      case U'"':
        if (!inSingle) inDouble = !inDouble;
        break;
      case U'\'':
        if (!inDouble) inSingle = !inSingle;
        break;
      case U'(':
      case U'[':
      case U'{':
        if (!inSingle && !inDouble) open.push_back(r);
        break;
      case U')':
      case U']':
      case U'}': {
        if (inSingle || inDouble) break;
        char32_t opener = r == U')' ? U'(' : r == U']' ? U'[' : U'{';
        if (open.empty() || open.back() != opener) return false;
        open.pop_back();
        break;
      }
      default:
        break;
    }
  }
  return open.empty();
}

bool InputValidator::hasLineContinuation(std::string_view text) const {
  size_t end = text.find_last_not_of(" \t");
  return end != std::string_view::npos && text[end] == '\\';
}

}  // namespace tovi::ui
