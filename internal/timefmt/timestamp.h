// Wall-clock instants together with the zone offset in force where they were
// taken, and the texts the program shows them in.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace corbastrine::timefmt {

struct Timestamp {
  // Nanoseconds since 1970-01-01T00:00:00Z.
  std::int64_t unix_nanos = 0;
  // Offset of the local zone from UTC at that instant, in seconds east.
  std::int32_t utc_offset_seconds = 0;
  bool operator==(const Timestamp&) const = default;
};

// The current time in the local zone.
Timestamp Now();

// RFC 3339 in the recorded zone with up to nine fraction digits, trailing
// zeros (and an empty fraction's point) removed, and "Z" for a zero offset:
// "2026-12-15T08:16:20.5+01:00".
std::string FormatRFC3339Nano(const Timestamp& t);

// The zero time, "0001-01-01T00:00:00Z", shown for an instant that never
// happened (a runner never started). Nanoseconds since 1970 held in 64 bits
// cannot reach back that far, so the smallest value stands in for it.
inline constexpr std::int64_t kZeroTime = std::numeric_limits<std::int64_t>::min();

// RFC 3339 in UTC to the second: "2026-12-15T07:16:20Z"; kZeroTime gives
// "0001-01-01T00:00:00Z".
std::string FormatUTCSeconds(std::int64_t unix_nanos);

// The log line prefix in the recorded zone: "2026/12/15 08:16:20".
std::string FormatLogTime(const Timestamp& t);

// An HTTP Date header's value, in GMT: "Tue, 15 Dec 2026 07:16:20 GMT".
std::string FormatHTTPDate(std::int64_t unix_seconds);

}  // namespace corbastrine::timefmt
