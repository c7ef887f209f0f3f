#include "internal/timefmt/parse_http_date.h"

#include <array>
#include <chrono>

#include "internal/text/ascii.h"

namespace corbastrine::timefmt {
namespace {

std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!text::IsDigitASCII(text[at + i])) return std::nullopt;
    value = value * 10 + (text[at + i] - '0');
  }
  return value;
}

}  // namespace

std::optional<std::int64_t> ParseHTTPDate(std::string_view text) {
  using namespace std::chrono;
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  constexpr std::string_view kShape = "Www, DD Mmm YYYY HH:MM:SS GMT";
  if (text.size() != kShape.size() || text.substr(3, 2) != ", " || text[7] != ' ' ||
      text[11] != ' ' || text[16] != ' ' || text[19] != ':' || text[22] != ':' ||
      text.substr(25) != " GMT") {
    return std::nullopt;
  }
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  unsigned month = 0;
  for (unsigned i = 0; i < kMonths.size(); ++i) {
    if (text.substr(8, 3) == kMonths[i]) month = i + 1;
  }
  const auto d = Digits(text, 5, 2);
  const auto y = Digits(text, 12, 4);
  const auto h = Digits(text, 17, 2);
  const auto mi = Digits(text, 20, 2);
  const auto s = Digits(text, 23, 2);
  if (month == 0 || !d || !y || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 60) {
    return std::nullopt;
  }
  const year_month_day date{year{*y}, std::chrono::month{month}, day{static_cast<unsigned>(*d)}};
  if (!date.ok()) return std::nullopt;
  return sys_days(date).time_since_epoch() / seconds(1) + *h * 3600 + *mi * 60 + *s;
}

}  // namespace corbastrine::timefmt
