// The time stamps of stored sessions: RFC 3339 in the local time zone, with the
// fraction of the second to the nanosecond and its trailing zeros dropped.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tovi::session {

using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// "2026-01-06T13:41:50.1234+01:00", "2026-01-06T12:41:50Z" in UTC, no fraction when zero.
std::string formatTime(TimePoint t);

// Reads any RFC 3339 date-time (fraction optional, "Z" or a numeric offset).
Result<TimePoint> parseTime(std::string_view text);

// 20260106_134150.123456789: the local time, to the nanosecond.
std::string sessionIDFor(TimePoint t);

}  // namespace tovi::session
