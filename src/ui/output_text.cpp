#include "ui/output_text.h"

#include <cstdio>

#include "base/text.h"

namespace tovi::ui {

namespace {

constexpr char kEsc = '\x1b';
constexpr char32_t kReplacement = 0xFFFD;

bool isFinalByte(unsigned char c) {
  return c >= 0x40 && c <= 0x7e;
}

// Length of the escape sequence at s[i] (s[i] == ESC), up to the end of the text when it
// is not terminated; sets sgr when it is a colour or attribute sequence.
size_t escapeAt(std::string_view s, size_t i, bool& sgr) {
  sgr = false;
  size_t n = s.size();
  if (i + 1 >= n) return n - i;
  char kind = s[i + 1];
  if (kind == '[') {
    size_t j = i + 2;
    bool plain = true;  // only digits, ';' and ':' before the final byte
    while (j < n && !isFinalByte(static_cast<unsigned char>(s[j]))) {
      char c = s[j];
      if (!((c >= '0' && c <= '9') || c == ';' || c == ':')) plain = false;
      // A control character cannot be part of a sequence: the sequence ends before it.
      if (static_cast<unsigned char>(c) < 0x20) return j - i;
      ++j;
    }
    if (j >= n) return n - i;
    sgr = plain && s[j] == 'm';
    return j + 1 - i;
  }
  if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
    // Strings end with BEL or ESC '\'.
    for (size_t j = i + 2; j < n; ++j) {
      if (s[j] == '\a') return j + 1 - i;
      if (s[j] == kEsc && j + 1 < n && s[j + 1] == '\\') return j + 2 - i;
    }
    return n - i;
  }
  size_t j = i + 1;
  while (j < n && static_cast<unsigned char>(s[j]) >= 0x20 &&
         static_cast<unsigned char>(s[j]) <= 0x2f) {
    ++j;
  }
  return j < n ? j + 1 - i : n - i;
}

std::string clean(std::string_view s, bool keepStyles, bool keepBreaks) {
  std::string out;
  out.reserve(s.size());
  int column = 0;
  auto lineBreak = [&] {
    if (keepBreaks) out.push_back('\n');
    column = 0;
  };
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == kEsc) {
      bool sgr = false;
      size_t len = escapeAt(s, i, sgr);
      if (sgr && keepStyles) out.append(s.substr(i, len));
      i += len;
      continue;
    }
    if (c == '\r') {
      ++i;
      if (i < s.size() && s[i] == '\n') ++i;
      lineBreak();
      continue;
    }
    if (c == '\n') {
      ++i;
      lineBreak();
      continue;
    }
    if (c == '\t') {
      ++i;
      int pad = kTabStop - column % kTabStop;
      out.append(static_cast<size_t>(pad), ' ');
      column += pad;
      continue;
    }
    char32_t r = text::decodeRune(s, i);
    switch (text::runeShown(r)) {
      case text::RuneShown::Dropped:
        continue;
      case text::RuneShown::LineBreak:
        lineBreak();
        continue;
      case text::RuneShown::Replaced:
        r = kReplacement;
        break;
      case text::RuneShown::Kept:
        break;
    }
    text::appendRune(out, r);
    column += text::runeWidth(r);
  }
  return out;
}

bool isReplacementAt(std::string_view s, size_t i) {
  return s.substr(i, 3) == "\xEF\xBF\xBD";
}

}  // namespace

std::string showControls(std::string_view s, std::string_view markerOn,
                         std::string_view markerOff) {
  std::string out;
  out.reserve(s.size());
  int column = 0;
  auto marker = [&](std::string_view m) {
    out.append(markerOn);
    out.append(m);
    out.append(markerOff);
    column += text::displayWidth(m);
  };
  auto hex = [&](const char* form, unsigned value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, form, value);
    marker(buf);
  };
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\n') {
      out.push_back('\n');
      column = 0;
      ++i;
      continue;
    }
    if (c == '\t') {
      int pad = kTabStop - column % kTabStop;
      out.append(static_cast<size_t>(pad), ' ');
      column += pad;
      ++i;
      continue;
    }
    if (c == '\r') {
      marker("\u240d");  // ␍
      ++i;
      continue;
    }
    if (c == 0x1b) {
      marker("\u241b");  // ␛
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7f) {
      hex("\\x%02x", c);
      ++i;
      continue;
    }
    size_t start = i;
    char32_t r = text::decodeRune(s, i);
    if (r == kReplacement && !isReplacementAt(s, start)) {
      hex("\\x%02x", c);  // an invalid byte, one at a time
      continue;
    }
    bool visible = r < 0x80 || (r >= 0xa0 && text::runeShown(r) == text::RuneShown::Kept);
    if (!visible) {
      hex(r > 0xffff ? "\\U%08x" : "\\u%04x", static_cast<unsigned>(r));
      continue;
    }
    out.append(s, start, i - start);
    column += text::runeWidth(r);
  }
  return out;
}

std::string cleanOutput(std::string_view text) {
  return clean(text, true, true);
}

std::string cleanLine(std::string_view text) {
  return clean(text, false, false);
}

}  // namespace tovi::ui
