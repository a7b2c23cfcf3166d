/*
 * Converts session time stamps between TimePoint and RFC 3339 text, and names sessions after the
 * local time. formatTime and sessionIDFor both split a time through localParts into local calendar
 * fields plus leftover nanoseconds. parseTime checks a fixed layout field by field with digits,
 * reads the fraction and offset, then turns the fields into UTC with timegm and clamps the result
 * to what TimePoint can hold.
 */
#include "session/stored_time.h"

#include <time.h>

#include <cstdlib>

#include <fmt/format.h>

namespace tovi::session {
namespace {

struct LocalParts {
  struct tm tm {};
  long nanos = 0;
};

LocalParts localParts(TimePoint t) {
  using namespace std::chrono;
  // floor, not truncation, keeps nanos in [0, 1e9) before 1970: half a second before the epoch
  // becomes second -1 plus 500000000 nanos.
  auto secs = floor<seconds>(t);
  LocalParts out;
  out.nanos = static_cast<long>((t - secs).count());
  time_t tt = static_cast<time_t>(secs.time_since_epoch().count());
  localtime_r(&tt, &out.tm);
  return out;
}

// Reads exactly n decimal digits starting at pos; on short text or a non-digit it returns false
// and leaves out unchanged.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::string formatTime(TimePoint t) {
  LocalParts p = localParts(t);
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", p.tm.tm_year + 1900, p.tm.tm_mon + 1,
                  p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
  if (p.nanos != 0) {
    std::string frac = fmt::format("{:09}", p.nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += '.' + frac;
  }
  // tm_gmtoff is seconds east of UTC, so 3600 is written "+01:00" and a zone at UTC gets "Z".
  long offset = p.tm.tm_gmtoff;
  if (offset == 0) return out + "Z";
  char sign = offset < 0 ? '-' : '+';
  offset = std::labs(offset);
  return out + fmt::format("{}{:02}:{:02}", sign, offset / 3600, (offset % 3600) / 60);
}

Result<TimePoint> parseTime(std::string_view s) {
  auto bad = [&] { return Error(fmt::format("parsing time \"{}\": not an RFC 3339 time", s)); };
  struct tm tm {};
  int year, mon, day, hour, min, sec;
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mon) ||
      s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
      !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, min) || s[16] != ':' ||
      !digits(s, 17, 2, sec)) {
    return bad();
  }
  if (mon < 1 || mon > 12 || day < 1 || day > 31 || hour > 23 || min > 59 || sec > 60) {
    return bad();
  }
  size_t pos = 19;
  long nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    // The first fraction digit is tenths: ".25" gives 2*100000000 + 5*10000000 = 250000000; digits
    // past the ninth are read but add nothing.
    long scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (scale > 0) nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return bad();
  }
  long offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om)) {
      return bad();
    }
    // "-05:30" gives -19800, and subtracting it from the timegm result moves the written local
    // time to UTC.
    offset = (oh * 3600L + om * 60L) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  time_t utc = timegm(&tm) - offset;
  // Nanoseconds since 1970 in 64 bits reach only from 1677 to 2262. A stored time outside
  // (the zero time some writers use, a typing slip) is clamped to that range so the
  // session still loads, instead of overflowing into an arbitrary time.
  using std::chrono::seconds;
  constexpr auto kFirst =
      std::chrono::duration_cast<seconds>(TimePoint::min().time_since_epoch()).count() + 1;
  constexpr auto kLast =
      std::chrono::duration_cast<seconds>(TimePoint::max().time_since_epoch()).count() - 1;
  if (utc < kFirst) return TimePoint(seconds(kFirst));
  if (utc > kLast) return TimePoint(seconds(kLast));
  return TimePoint(seconds(utc)) + std::chrono::nanoseconds(nanos);
}

std::string sessionIDFor(TimePoint t) {
  LocalParts p = localParts(t);
  // Nanoseconds always take nine digits, so IDs made within one second still differ and keep the
  // same length.
  return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}.{:09}", p.tm.tm_year + 1900, p.tm.tm_mon + 1,
                     p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec, p.nanos);
}

}  // namespace tovi::session
