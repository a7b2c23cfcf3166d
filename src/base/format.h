// The two value texts that log lines and parameter displays use: a double-quoted,
// escaped text (quote) and the default form of a JSON-like value (valueText), e.g.
// map[a:1 b:[x y]] for {"b":["x","y"],"a":1}.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tovi {

// Double-quoted with backslash escapes; printable characters stay as they are,
// others become \n, \t, \x00, \u00a0 and so on; invalid UTF-8 bytes become \xNN.
std::string quote(std::string_view s);

// Shortest general form: exponent notation below 1e-4 and from 1e6 up,
// e.g. 3.14, 100000, 1e+06, 1.234567e+06, 1e-05.
std::string floatText(double v);

// Default form: strings raw, numbers in the shortest general form (as 64-bit floats),
// true/false, <nil> for null, [a b] for arrays, map[k:v ...] with sorted keys for objects.
std::string valueText(const nlohmann::json& v);
std::string valueText(const nlohmann::ordered_json& v);

// quote(text), but only when formatted: a log call at a level that is switched off
// never builds the quoted text. The viewed text must outlive the formatting call.
struct Quoted {
  std::string_view text;
};
inline Quoted lazyQuote(std::string_view text) {
  return Quoted{text};
}

}  // namespace tovi

template <>
struct fmt::formatter<tovi::Quoted> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const tovi::Quoted& q, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(tovi::quote(q.text), ctx);
  }
};
