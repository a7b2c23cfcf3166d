/*
 * Byte-level UTF-8 decoding and encoding, plus the width and cleaning functions built on them.
 * decodeRune is the one decoder: displayWidth, truncateToWidth, sanitizeUTF8, isValidUTF8 and
 * toRunes all step through text with it. On a bad sequence it advances a single byte, so each
 * caller resynchronises at the next byte. escapeLength lets the width functions skip terminal
 * escape sequences whole, while stripANSI does its own, narrower matching.
 */
#include "base/text.h"

#include <utf8proc.h>

namespace tovi::text {

namespace {
constexpr char32_t kReplacement = 0xFFFD;
constexpr char kEsc = '\x1b';
}  // namespace

// Requires i < s.size(). The lead byte fixes the length and the first payload bits, and each
// continuation byte adds six more: C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
char32_t decodeRune(std::string_view s, size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t r = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    r = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    r = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    r = b0 & 0x07;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + len > s.size()) {
    ++i;
    return kReplacement;
  }
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    r = (r << 6) | (b & 0x3F);
  }
  // Overlong forms (C0 80 for zero), values past U+10FFFF and UTF-16 surrogates are rejected even
  // when their bytes are well formed.
  bool overlong = (len == 2 && r < 0x80) || (len == 3 && r < 0x800) || (len == 4 && r < 0x10000);
  if (overlong || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return r;
}

void appendRune(std::string& out, char32_t r) {
  // r is not checked. For example, 0xE9 is encoded as 0xC0|3 and 0x80|0x29, which is C3 A9.
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::vector<char32_t> toRunes(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(decodeRune(s, i));
  return out;
}

int runeWidth(char32_t r) {
  // C0 controls, DEL and C1 controls take no column and printable ASCII takes one. A negative
  // width from utf8proc is counted as 0.
  if (r < 0x20 || (r >= 0x7F && r < 0xA0)) return 0;
  if (r < 0x7F) return 1;
  int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(r));
  return w < 0 ? 0 : w;
}

RuneShown runeShown(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r < 0xA0)) return RuneShown::Dropped;
  if (r < 0x7F) return RuneShown::Kept;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_CN:  // unassigned, and the noncharacters
      return RuneShown::Replaced;
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return RuneShown::LineBreak;
    case UTF8PROC_CATEGORY_CF: {
      // The joiner and the tag characters build emoji sequences; a soft hyphen takes a
      // column everywhere.
      bool emoji = r == 0x200D || (r >= 0xE0020 && r <= 0xE007F);
      // Other format characters, bidi controls among them, are dropped unless they take a column.
      return emoji || runeWidth(r) > 0 ? RuneShown::Kept : RuneShown::Dropped;
    }
    default:
      return RuneShown::Kept;
  }
}

size_t escapeLength(std::string_view s, size_t i) {
  size_t n = s.size();
  if (i + 1 >= n) return 1;
  char c = s[i + 1];
  if (c == '[') {  // CSI: parameters and intermediates, then one final byte 0x40..0x7E
    size_t j = i + 2;
    // The first loop takes bytes 0x20 to 0x3F and the second 0x20 to 0x2F. For ESC [ 3 1 m both
    // loops stop at m, which is taken as the final byte, giving 5. An unterminated sequence runs
    // to the end of s.
    while (j < n && static_cast<unsigned char>(s[j]) >= 0x20 &&
           static_cast<unsigned char>(s[j]) <= 0x3F)
      ++j;
    while (j < n && static_cast<unsigned char>(s[j]) >= 0x20 &&
           static_cast<unsigned char>(s[j]) <= 0x2F)
      ++j;
    if (j < n) ++j;
    return j - i;
  }
  if (c == ']' || c == 'P' || c == '_' || c == '^') {  // strings ended by BEL or ST
    size_t j = i + 2;
    while (j < n) {
      if (s[j] == '\x07') return j + 1 - i;
      if (s[j] == kEsc && j + 1 < n && s[j + 1] == '\\') return j + 2 - i;
      ++j;
    }
    return n - i;
  }
  if (c == '(' || c == ')' || c == '*' || c == '+' || c == '#' || c == '%') {
    // A character-set designation takes one more byte, three in all, or whatever remains of s.
    return i + 2 < n ? 3 : n - i;
  }
  // Any other ESC pair, such as ESC 7, is two bytes long.
  return 2;
}

bool plainAscii(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == kEsc) {
      i += escapeLength(s, i);
      continue;
    }
    // Tabs, newlines and every byte of a multi-byte character make the text not plain.
    if (c < 0x20 || c >= 0x7f) return false;
    ++i;
  }
  return true;
}

int displayWidth(std::string_view s) {
  int best = 0;
  int cur = 0;
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == kEsc) {
      i += escapeLength(s, i);
      continue;
    }
    // Each line is measured from zero, so "ab\ncde" gives max(2, 3) = 3.
    if (c == '\n') {
      if (cur > best) best = cur;
      cur = 0;
      ++i;
      continue;
    }
    cur += runeWidth(decodeRune(s, i));
  }
  return cur > best ? cur : best;
}

std::string stripANSI(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t n = s.size();
  for (size_t i = 0; i < n;) {
    // Only ESC [ followed by an optional '?', digits or ';', and then a letter is removed.
    // Anything else, such as ESC [ > c, falls through and its bytes are copied unchanged.
    if (s[i] == kEsc && i + 1 < n && s[i + 1] == '[') {
      size_t j = i + 2;
      if (j < n && s[j] == '?') ++j;
      while (j < n && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) ++j;
      if (j < n && ((s[j] >= 'a' && s[j] <= 'z') || (s[j] >= 'A' && s[j] <= 'Z'))) {
        i = j + 1;
        continue;
      }
    } else if (s[i] == kEsc && i + 1 < n && s[i + 1] == ']') {
      size_t j = i + 2;
      while (j < n && s[j] != '\x07' && s[j] != kEsc) ++j;
      if (j < n && s[j] == '\x07') {
        i = j + 1;
        continue;
      }
      if (j + 1 < n && s[j] == kEsc && s[j + 1] == '\\') {
        i = j + 2;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

std::string truncateToWidth(std::string_view s, int width) {
  std::string out;
  int used = 0;
  bool full = false;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == kEsc) {
      size_t len = escapeLength(s, i);
      out.append(s.substr(i, len));
      i += len;
      continue;
    }
    size_t start = i;
    int w = runeWidth(decodeRune(s, i));
    // Once a rune does not fit, all later text is dropped but later escape sequences are still
    // copied. With width 3 over a, two wide characters and b, the result is a and the first wide
    // character; b is dropped even though it would fit.
    if (full) continue;
    // A zero-width rune still fits when used equals width, so a combining mark after the last kept
    // character stays with it.
    if (used + w > width) {
      full = true;
      continue;
    }
    used += w;
    out.append(s.substr(start, i - start));
  }
  return out;
}

std::string sanitizeUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    char32_t r = decodeRune(s, i);
    // An encoded U+FFFD in the input is valid and copied as is. Every other bad byte becomes one
    // U+FFFD, so C3 28 becomes U+FFFD followed by '('.
    if (r == kReplacement && !(i - start == 3 && s.substr(start, 3) == "\xEF\xBF\xBD")) {
      appendRune(out, kReplacement);
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

bool isValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    // decodeRune also returns U+FFFD for a genuinely encoded U+FFFD, so those three bytes are told
    // apart from a bad sequence.
    if (decodeRune(s, i) == kReplacement && s.substr(start, i - start) != "\xEF\xBF\xBD") {
      return false;
    }
  }
  return true;
}

size_t utf8SafeCut(std::string_view s, size_t max) {
  if (max >= s.size()) return s.size();
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

std::vector<std::string> splitLines(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  // Running the loop up to i == size emits the last piece, so an empty s gives one empty line.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '\n') {
      out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string trimSpace(std::string_view s) {
  auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace tovi::text
