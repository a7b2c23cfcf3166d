/*
 * Turns values into display text. quote escapes a string, keeping printable characters as they
 * are. floatText writes the shortest digits that read back to the same double, in fixed notation
 * or with an exponent. valueText renders either JSON flavour through one template, with numbers
 * through floatText.
 */
#include "base/format.h"

#include <utf8proc.h>

#include <charconv>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "base/text.h"

namespace tovi {

namespace {

// Letters, marks, digits, punctuation, symbols and the plain space count as printable. Other
// separators, controls and format characters are escaped by quote.
bool isPrintable(char32_t r) {
  if (r == ' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

// Example: {"b":1,"a":[true,"x"]} gives "map[a:[true x] b:1]". Keys are sorted, so ordered and
// unordered JSON print the same.
template <class J>
std::string valueTextImpl(const J& v) {
  switch (v.type()) {
    case J::value_t::null:
      return "<nil>";
    case J::value_t::boolean:
      return v.template get<bool>() ? "true" : "false";
    case J::value_t::string:
      return v.template get_ref<const std::string&>();
    case J::value_t::number_integer:
      // Integers go through a double, so 1234567 prints as "1.234567e+06".
      return floatText(static_cast<double>(v.template get<int64_t>()));
    case J::value_t::number_unsigned:
      return floatText(static_cast<double>(v.template get<uint64_t>()));
    case J::value_t::number_float:
      return floatText(v.template get<double>());
    case J::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ' ';
        first = false;
        out += valueTextImpl(item);
      }
      return out + "]";
    }
    case J::value_t::object: {
      std::map<std::string, const J*> sorted;
      for (auto it = v.begin(); it != v.end(); ++it) sorted[it.key()] = &it.value();
      std::string out = "map[";
      bool first = true;
      for (const auto& [key, item] : sorted) {
        if (!first) out += ' ';
        first = false;
        out += key;
        out += ':';
        out += valueTextImpl(*item);
      }
      return out + "]";
    }
    default:
      return v.dump();
  }
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    char32_t r = text::decodeRune(s, i);
    // decodeRune returns U+FFFD both for a real U+FFFD and for bytes it cannot decode. Comparing
    // with the encoded bytes tells the two apart. A bad sequence is shown by its first byte only.
    bool invalid = r == 0xFFFD && s.substr(start, i - start) != "\xEF\xBF\xBD";
    if (invalid) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[start]));
      continue;
    }
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
      continue;
    }
    if (isPrintable(r)) {
      out.append(s.substr(start, i - start));
      continue;
    }
    switch (r) {
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (r < ' ' || r == 0x7F) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
        } else if (r < 0x10000) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
        } else {
          out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
        }
    }
  }
  return out + "\"";
}

std::string floatText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Handled apart so the sign of zero shows: -0.0 gives "-0".
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  // Shortest round-trip digits, then laid out the way the general format does.
  char buf[64];
  // Scientific form without a precision yields the shortest round-trip digits. Example: 1234.5
  // gives "1.2345e+03", so digits is "12345" and exp is 3.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  bool negative = sci[0] == '-';
  if (negative) sci.erase(0, 1);
  auto e = sci.find('e');
  std::string mant = sci.substr(0, e);
  int exp = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char c : mant) {
    if (c != '.') digits += c;
  }
  const int eprec = 6;  // the shortest general form switches to exponents at 1e6
  std::string out;
  // Exponent form applies below 1e-4 and from 1e6, with at least two exponent digits: 1e6 gives
  // "1e+06" and 0.00001 gives "1e-05".
  if (exp < -4 || exp >= eprec) {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    int a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    out += std::to_string(a);
  } else if (exp < 0) {
    // Example: 0.05 has digits "5" and exp -2, giving "0." + "0" + "5" = "0.05".
    out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  } else if (static_cast<int>(digits.size()) <= exp + 1) {
    // Example: 1200 has digits "12" and exp 3, giving "12" + "00".
    out = digits + std::string(static_cast<size_t>(exp + 1) - digits.size(), '0');
  } else {
    // Example: 1234.5 gives "1234" + "." + "5".
    out = digits.substr(0, static_cast<size_t>(exp + 1)) + "." +
          digits.substr(static_cast<size_t>(exp + 1));
  }
  return negative ? "-" + out : out;
}

std::string valueText(const nlohmann::json& v) {
  return valueTextImpl(v);
}
std::string valueText(const nlohmann::ordered_json& v) {
  return valueTextImpl(v);
}

}  // namespace tovi
