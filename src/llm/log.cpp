/*
 * Installs the module logger and formats JSON types, object keys and durations for its log lines.
 */
#include "llm/log.h"

#include <cstdint>

#include <fmt/format.h>

namespace tovi::llm {

void SetLogger(const logger::Logger& base) {
  detail::moduleLog.set(base);
}

namespace detail {

std::string typeName(const json::Json& v) {
  // Every numeric kind, integer or float, and any other type not listed here, is reported as
  // float64.
  switch (v.type()) {
    case json::Json::value_t::null:
      return "<nil>";
    case json::Json::value_t::string:
      return "string";
    case json::Json::value_t::boolean:
      return "bool";
    case json::Json::value_t::array:
      return "[]interface {}";
    case json::Json::value_t::object:
      return "map[string]interface {}";
    default:
      return "float64";
  }
}

std::string keysText(const json::Json& v) {
  std::string out = "[";
  if (v.is_object()) {
    bool first = true;
    // Keys appear in the object's iteration order, separated by single spaces.
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ' ';
      first = false;
      out += it.key();
    }
  }
  return out + "]";
}

namespace {

// Whole and fractional parts of v / unit, trailing zeros of the fraction dropped.
std::string fraction(uint64_t v, uint64_t unit) {
  std::string out = std::to_string(v / unit);
  uint64_t rest = v % unit;
  if (rest == 0) return out;
  std::string digits = std::to_string(rest);
  // The remainder is left-padded to the unit's count of zero digits before trailing zeros are
  // dropped: fraction(1005, 1000) gives 1.005 and fraction(1500, 1000) gives 1.5.
  std::string frac = std::string(std::to_string(unit).size() - 1 - digits.size(), '0') + digits;
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return out + "." + frac;
}

}  // namespace

std::string durationText(Clock::duration d) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  uint64_t u = ns < 0 ? static_cast<uint64_t>(-ns) : static_cast<uint64_t>(ns);
  // Below one second a single unit is used: 999 ns gives 999ns, and 250000000 ns gives 250ms.
  if (u < 1000) return sign + std::to_string(u) + "ns";
  if (u < 1000000) return sign + fraction(u, 1000) + "µs";
  if (u < 1000000000) return sign + fraction(u, 1000000) + "ms";
  uint64_t hours = u / 3600000000000ULL;
  u %= 3600000000000ULL;
  uint64_t minutes = u / 60000000000ULL;
  u %= 60000000000ULL;
  std::string out = sign;
  if (hours > 0) out += std::to_string(hours) + "h";
  // Minutes are printed whenever hours are, even when zero, so one hour prints as 1h0m0s; 123.5 s
  // prints as 2m3.5s.
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  return out + fraction(u, 1000000000) + "s";
}

}  // namespace detail
}  // namespace tovi::llm
