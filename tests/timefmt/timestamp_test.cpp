#include "internal/timefmt/timestamp.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "internal/timefmt/parse_rfc3339.h"

namespace corbastrine::timefmt {
namespace {

// 2026-12-15T07:16:20Z
constexpr std::int64_t kSeconds = 1797318980;
constexpr std::int64_t kNanos = kSeconds * 1'000'000'000;

TEST(FormatTest, InstantsAndZones) {
  struct Case {
    Timestamp t;
    std::string rfc3339_nano;
    std::string log_time;
  };
  const std::vector<Case> cases = {
      {{kNanos, 0}, "2026-12-15T07:16:20Z", "2026/12/15 07:16:20"},
      {{kNanos + 500'000'000, 3600}, "2026-12-15T08:16:20.5+01:00", "2026/12/15 08:16:20"},
      {{kNanos + 1, -(9 * 3600 + 30 * 60)},
       "2026-12-14T21:46:20.000000001-09:30",
       "2026/12/14 21:46:20"},
      {{kNanos + 123'456'780, 0}, "2026-12-15T07:16:20.12345678Z", "2026/12/15 07:16:20"},
      // Crossing into the next day and year in the local zone.
      {{(1798761599LL) * 1'000'000'000, 14 * 3600},
       "2027-01-01T13:59:59+14:00",
       "2027/01/01 13:59:59"},
      // Leap day.
      {{951782400LL * 1'000'000'000, 0}, "2000-02-29T00:00:00Z", "2000/02/29 00:00:00"},
      // Before 1970 the fraction still counts forward from the whole second.
      {{-1, 0}, "1969-12-31T23:59:59.999999999Z", "1969/12/31 23:59:59"},
      // An offset with seconds shows whole minutes.
      {{0, 5 * 3600 + 30 * 60 + 17}, "1970-01-01T05:30:17+05:30", "1970/01/01 05:30:17"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatRFC3339Nano(c.t), c.rfc3339_nano);
    EXPECT_EQ(FormatLogTime(c.t), c.log_time);
    // Read back, to the whole second before it (where the text holds the
    // whole offset).
    const std::int64_t floor_seconds =
        c.t.unix_nanos / 1'000'000'000 - (c.t.unix_nanos % 1'000'000'000 < 0 ? 1 : 0);
    if (c.t.utc_offset_seconds % 60 == 0) {
      EXPECT_EQ(ParseRFC3339Seconds(c.rfc3339_nano), floor_seconds) << c.rfc3339_nano;
    }
  }
}

TEST(ParseRFC3339Test, RefusesWhatIsNotOne) {
  for (const char* text :
       {"", "2026-12-15", "2026-12-15T07:16:20", "2026-12-15 07:16:20Z", "2026-02-30T07:16:20Z",
        "2026-12-15T24:00:00Z", "2026-12-15T07:16:20.Z", "2026-12-15T07:16:20+0100",
        "2026-12-15T07:16:20Zjunk", "+026-12-15T07:16:20Z"}) {
    EXPECT_EQ(ParseRFC3339Seconds(text), std::nullopt) << text;
  }
}

TEST(FormatUTCSecondsTest, DropsFractionAndShowsZeroTime) {
  EXPECT_EQ(FormatUTCSeconds(kNanos + 999'999'999), "2026-12-15T07:16:20Z");
  EXPECT_EQ(FormatUTCSeconds(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(FormatUTCSeconds(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(FormatUTCSeconds(kZeroTime), "0001-01-01T00:00:00Z");
}

TEST(FormatHTTPDateTest, GMTWithEnglishNamesAndPadding) {
  struct Case {
    std::int64_t unix_seconds;
    const char* text;
  };
  for (const Case& c :
       {Case{0, "Thu, 01 Jan 1970 00:00:00 GMT"}, Case{784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
        Case{kNanos / 1'000'000'000, "Tue, 15 Dec 2026 07:16:20 GMT"},
        Case{951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
        Case{-1, "Wed, 31 Dec 1969 23:59:59 GMT"}}) {
    EXPECT_EQ(FormatHTTPDate(c.unix_seconds), c.text);
  }
}

// Sets TZ for the life of the object and restores it afterwards.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    if (const char* old = getenv("TZ")) old_ = old;
    Set(tz);
  }
  ~ScopedTZ() { Set(old_ ? old_->c_str() : nullptr); }

 private:
  static void Set(const char* tz) {
#ifdef _WIN32
    // The C runtime reads TZ in the same "name, offset west" form.
    _putenv_s("TZ", tz != nullptr ? tz : "");
    _tzset();
#else
    if (tz != nullptr) {
      setenv("TZ", tz, 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
#endif
  }

 private:
  std::optional<std::string> old_;
};

TEST(NowTest, ReadsWallClockAndLocalOffset) {
  // POSIX zone strings give the offset west of UTC: this one is UTC+03:30.
  ScopedTZ tz("XYZ-3:30");
  const auto before = std::chrono::system_clock::now();
  const Timestamp now = Now();
  const auto after = std::chrono::system_clock::now();

  EXPECT_EQ(now.utc_offset_seconds, 3 * 3600 + 30 * 60);
  const auto nanos = [](auto tp) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  };
  EXPECT_LE(nanos(before), now.unix_nanos);
  EXPECT_GE(nanos(after), now.unix_nanos);
}

}  // namespace
}  // namespace corbastrine::timefmt
