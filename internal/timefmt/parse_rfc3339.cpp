#include "internal/timefmt/parse_rfc3339.h"

#include <chrono>

#include "internal/text/ascii.h"

namespace corbastrine::timefmt {
namespace {

// Reads `digits` decimal digits at `at`, moving past them.
std::optional<int> Number(std::string_view text, std::size_t& at, std::size_t digits) {
  if (text.size() - at < digits) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const char c = text[at + i];
    if (!text::IsDigitASCII(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += digits;
  return value;
}

bool Expect(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

}  // namespace

std::optional<std::int64_t> ParseRFC3339Seconds(std::string_view text) {
  using namespace std::chrono;
  std::size_t at = 0;
  const auto y = Number(text, at, 4);
  if (!y || !Expect(text, at, '-')) return std::nullopt;
  const auto mo = Number(text, at, 2);
  if (!mo || !Expect(text, at, '-')) return std::nullopt;
  const auto d = Number(text, at, 2);
  if (!d || !Expect(text, at, 'T')) return std::nullopt;
  const auto h = Number(text, at, 2);
  if (!h || !Expect(text, at, ':')) return std::nullopt;
  const auto mi = Number(text, at, 2);
  if (!mi || !Expect(text, at, ':')) return std::nullopt;
  const auto s = Number(text, at, 2);
  if (!s || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  if (Expect(text, at, '.')) {
    const std::size_t digits_from = at;
    while (at < text.size() && text::IsDigitASCII(text[at])) ++at;
    if (at == digits_from) return std::nullopt;
  }
  int offset = 0;
  if (!Expect(text, at, 'Z')) {
    if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
    const int sign = text[at++] == '-' ? -1 : 1;
    const auto oh = Number(text, at, 2);
    if (!oh || !Expect(text, at, ':')) return std::nullopt;
    const auto om = Number(text, at, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset = sign * (*oh * 3600 + *om * 60);
  }
  if (at != text.size()) return std::nullopt;
  const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)},
                            day{static_cast<unsigned>(*d)}};
  if (!date.ok()) return std::nullopt;
  const std::int64_t days_since = sys_days(date).time_since_epoch().count();
  return days_since * 86400 + *h * 3600 + *mi * 60 + *s - offset;
}

std::optional<std::int64_t> ParseRFC3339Millis(std::string_view text) {
  const std::optional<std::int64_t> seconds = ParseRFC3339Seconds(text);
  if (!seconds) return std::nullopt;
  // Valid, so a fraction, when there is one, follows the 19 characters of
  // the date and time.
  std::int64_t millis = 0;
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    ++at;
    for (int digit = 0; digit < 3; ++digit) {
      millis *= 10;
      if (at < text.size() && text::IsDigitASCII(text[at])) millis += text[at++] - '0';
    }
  }
  return *seconds * 1000 + millis;
}

}  // namespace corbastrine::timefmt
