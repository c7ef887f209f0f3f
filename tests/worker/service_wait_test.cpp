// Which replies ask the node to wait, and for how long.
#include "internal/worker/service_wait.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "internal/timefmt/parse_http_date.h"
#include "internal/timefmt/timestamp.h"

namespace corbastrine::worker {
namespace {

using std::chrono::seconds;

// 2026-12-15T07:16:20Z
constexpr std::int64_t kNow = 1797318980;

// Two limits apply. A readable value is clamped to between the 10 s passed as the period and one
// hour, so 3 gives 10 and 7200 gives 3600. A value too far out is dropped instead of clamped:
// 86401 gives no wait.
TEST(AskedWaitTest, OnlyABusyReplyWithAReadableValueAsksForAWait) {
  const std::string in_90_s = timefmt::FormatHTTPDate(kNow + 90);
  const std::string in_3_h = timefmt::FormatHTTPDate(kNow + 3 * 3600);
  const std::string ago_600_s = timefmt::FormatHTTPDate(kNow - 600);
  // The service's clock runs 1000 s ahead of ours here. Measured from kNow, the date below would
  // give 1090 s, which is inside the limits and would not be clamped, so only subtracting the
  // reply's own Date yields 90.
  const std::string their_now = timefmt::FormatHTTPDate(kNow + 1000);
  const std::string their_in_90_s = timefmt::FormatHTTPDate(kNow + 1000 + 90);
  const std::string in_a_year = timefmt::FormatHTTPDate(kNow + 366 * 86400);
  struct Case {
    const char* name;
    BusyReply reply;
    // nullopt means the reply asks for no wait, which differs from a wait raised to the minimum:
    // "0" and a past date give 10 s, while "-5" gives nullopt.
    std::optional<seconds> wait;
  };
  // The obsolete date reads 07:18:00 against a kNow of 07:16:20, hence 100 s. An unreadable Date
  // doesn't void the reply; the wait is then counted from kNow.
  const Case cases[] = {
      {"503 in seconds", {503, "120", ""}, seconds(120)},
      {"429 in seconds", {429, "60", ""}, seconds(60)},
      {"below the period", {503, "3", ""}, seconds(10)},
      {"zero", {503, "0", ""}, seconds(10)},
      {"above an hour", {429, "7200", ""}, seconds(3600)},
      {"a date", {503, in_90_s, ""}, seconds(90)},
      {"a date beyond an hour", {503, in_3_h, ""}, seconds(3600)},
      {"a date in the past", {503, ago_600_s, ""}, seconds(10)},
      // The service's own clock decides: 90 s after its Date, whatever ours
      // says.
      {"a date against the reply's Date", {503, their_in_90_s, their_now}, seconds(90)},
      {"a date with an unreadable Date", {503, in_90_s, "yesterday"}, seconds(90)},
      {"an obsolete date form", {503, "Tuesday, 15-Dec-26 07:18:00 GMT", ""}, seconds(100)},
      {"missing", {503, "", ""}, std::nullopt},
      {"garbage", {503, "soon", ""}, std::nullopt},
      {"negative", {503, "-5", ""}, std::nullopt},
      {"a fraction", {503, "1.5", ""}, std::nullopt},
      {"blank inside", {503, "1 0", ""}, std::nullopt},
      {"huge", {503, "99999999999999999999999", ""}, std::nullopt},
      {"beyond a day", {503, "86401", ""}, std::nullopt},
      {"a date a year ahead", {503, in_a_year, ""}, std::nullopt},
      {"other codes ignore it: 500", {500, "60", ""}, std::nullopt},
      {"other codes ignore it: 200", {200, "60", ""}, std::nullopt},
      {"other codes ignore it: 301", {301, "60", ""}, std::nullopt},
      {"other codes ignore it: 204", {204, "60", ""}, std::nullopt},
  };
  // EXPECT_EQ doesn't stop the test, so a failing row is reported by name and the later rows still
  // run.
  for (const Case& c : cases) {
    EXPECT_EQ(AskedWait(c.reply, kNow, seconds(10)), c.wait) << c.name;
  }
}

TEST(ParseHTTPDateTest, ReadsTheThreeFormsAndNothingElse) {
  // 1994-11-06T08:49:37Z, the example RFC 9110 gives in all three forms.
  constexpr std::int64_t kExample = 784111777;
  // The day may be padded with a space or a zero in the last form. The year 94 resolves to 1994
  // because 2094 is more than 50 years after kNow.
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994", "Sun Nov 06 08:49:37 1994"}) {
    EXPECT_EQ(timefmt::ParseHTTPDate(text, kNow), kExample) << text;
  }
  // A two-digit year more than 50 years ahead is in the century before.
  EXPECT_EQ(timefmt::ParseHTTPDate("Monday, 01-Jan-76 00:00:00 GMT", kNow),
            timefmt::ParseHTTPDate("Thu, 01 Jan 2076 00:00:00 GMT", kNow));
  // The start of 2077 is just over 50 years after December 2026, so 77 becomes 1977. That day was
  // a Saturday, so the weekday name isn't checked against the date.
  EXPECT_EQ(timefmt::ParseHTTPDate("Monday, 01-Jan-77 00:00:00 GMT", kNow), 220924800);
  // Matching is strict about case, zone, day padding and trailing blanks, and an unknown weekday
  // name is refused. A bare number is refused too, so a wait in seconds can't be mistaken for a
  // date.
  for (const char* text :
       {"", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Nov 1994 08:49:37 UTC",
        "sun, 06 nov 1994 08:49:37 GMT", "Sun, 6 Nov 1994 08:49:37 GMT",
        "Sun, 31 Feb 1994 08:49:37 GMT", "Sun, 06 Nov 1994 24:00:00 GMT",
        "Sun, 06 Nov 1994 08:49:37 GMT ", "Xyz, 06 Nov 1994 08:49:37 GMT", "784111777"}) {
    EXPECT_EQ(timefmt::ParseHTTPDate(text, kNow), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace corbastrine::worker
