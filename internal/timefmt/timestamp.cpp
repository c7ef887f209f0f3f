#include "internal/timefmt/timestamp.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "internal/platform/system/local_time.h"

namespace corbastrine::timefmt {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// A calendar date and time of day, with no zone attached.
struct Civil {
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Flooring to the day keeps the time of day non-negative before 1970: -1 gives 1969-12-31 and a
// remainder of 86399 seconds, 23:59:59.
Civil ToCivil(std::int64_t seconds_since_epoch) {
  using namespace std::chrono;
  const sys_seconds instant{seconds{seconds_since_epoch}};
  const sys_days date = floor<days>(instant);
  const year_month_day ymd{date};
  const hh_mm_ss time{instant - date};
  return Civil{static_cast<int>(ymd.year()),
               static_cast<unsigned>(ymd.month()),
               static_cast<unsigned>(ymd.day()),
               static_cast<int>(time.hours().count()),
               static_cast<int>(time.minutes().count()),
               static_cast<int>(time.seconds().count())};
}

// Whole seconds since the epoch and the nanoseconds past them, rounding
// toward the past so that instants before 1970 keep a positive fraction.
struct Split {
  std::int64_t seconds;
  std::int64_t nanos;
};

Split SplitNanos(std::int64_t unix_nanos) {
  std::int64_t seconds = unix_nanos / kNanosPerSecond;
  std::int64_t nanos = unix_nanos % kNanosPerSecond;
  // Integer division truncates toward zero, so -1 ns arrives here as 0 s and -1 ns, and leaves as
  // -1 s and 999999999 ns.
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --seconds;
  }
  return {seconds, nanos};
}

// "YYYY<d>MM<d>DD<t>HH:MM:SS"
std::string FormatCivil(const Civil& c, char date_sep, char time_sep) {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%04d%c%02u%c%02u%c%02d:%02d:%02d", c.year, date_sep,
                              c.month, date_sep, c.day, time_sep, c.hour, c.minute, c.second);
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace

Timestamp Now() {
  const std::int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
  // The offset is looked up for the very instant just read, so the two agree even around a change
  // of the zone's offset.
  return Timestamp{nanos, platform::UtcOffsetAt(SplitNanos(nanos).seconds)};
}

std::string FormatRFC3339Nano(const Timestamp& t) {
  const Split split = SplitNanos(t.unix_nanos);
  std::string out = FormatCivil(ToCivil(split.seconds + t.utc_offset_seconds), '-', 'T');

  if (split.nanos != 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09lld", static_cast<long long>(split.nanos));
    // Padding to nine digits keeps the place value: 50000000 ns is "050000000", trimmed to "05".
    // The trimming loop ends because a non-zero fraction has a non-zero digit.
    std::string_view fraction(digits, 9);
    while (fraction.back() == '0') fraction.remove_suffix(1);
    out += '.';
    out += fraction;
  }

  if (t.utc_offset_seconds == 0) {
    out += 'Z';
  } else {
    // Zones with seconds in their offset (old local mean times) show whole minutes.
    const std::int64_t minutes = std::abs(std::int64_t{t.utc_offset_seconds}) / 60;
    // The sign comes from the offset, since the minutes are absolute: -12600 s is 210 minutes,
    // written "-03:30".
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", t.utc_offset_seconds < 0 ? '-' : '+',
                  static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
    out += zone;
  }
  return out;
}

std::string FormatUTCSeconds(std::int64_t unix_nanos) {
  // Tested before any arithmetic, because the smallest 64-bit count would otherwise print as a
  // date in 1677.
  if (unix_nanos == kZeroTime) return "0001-01-01T00:00:00Z";
  return FormatCivil(ToCivil(SplitNanos(unix_nanos).seconds), '-', 'T') + 'Z';
}

std::string FormatLogTime(const Timestamp& t) {
  return FormatCivil(ToCivil(SplitNanos(t.unix_nanos).seconds + t.utc_offset_seconds), '/', ' ');
}

std::string FormatHTTPDate(std::int64_t unix_seconds) {
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  using namespace std::chrono;
  const sys_days date = floor<days>(sys_seconds{seconds{unix_seconds}});
  const Civil c = ToCivil(unix_seconds);
  char buf[64];
  // c_encoding counts from Sunday as 0, matching kDays. Months count from 1, so adding 11 modulo
  // 12 shifts them to the table: 1 gives 0, 12 gives 11.
  const int n = std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                              kDays[weekday{date}.c_encoding() % 7], c.day,
                              kMonths[(c.month + 11) % 12], c.year, c.hour, c.minute, c.second);
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace corbastrine::timefmt
