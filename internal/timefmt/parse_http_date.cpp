#include "internal/timefmt/parse_http_date.h"

#include <array>
#include <chrono>

#include "internal/timefmt/timestamp.h"

namespace corbastrine::timefmt {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// Reads the text from left to right; every Take fails once one has failed.
class Reader {
 public:
  explicit Reader(std::string_view text) : rest_(text) {}

  bool Literal(std::string_view s) {
    if (!ok_ || !rest_.starts_with(s)) return ok_ = false;
    rest_.remove_prefix(s.size());
    return true;
  }
  // Exactly `n` digits.
  int Digits(std::size_t n) {
    int value = 0;
    if (!ok_ || rest_.size() < n) {
      ok_ = false;
      return 0;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (rest_[i] < '0' || rest_[i] > '9') {
        ok_ = false;
        return 0;
      }
      value = value * 10 + (rest_[i] - '0');
    }
    rest_.remove_prefix(n);
    return value;
  }
  // One of `names`, case-sensitively as the grammar has it; its index.
  template <std::size_t N>
  int OneOf(const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; ok_ && i < N; ++i) {
      if (rest_.starts_with(names[i])) {
        rest_.remove_prefix(names[i].size());
        return static_cast<int>(i);
      }
    }
    ok_ = false;
    return 0;
  }
  bool Done() const { return ok_ && rest_.empty(); }
  bool Ok() const { return ok_; }
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
  bool ok_ = true;
};

struct Fields {
  int year = 0;
  int month = 0;  // 0..11
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// "HH:MM:SS"
void TimeOfDay(Reader& r, Fields& f) {
  f.hour = r.Digits(2);
  r.Literal(":");
  f.minute = r.Digits(2);
  r.Literal(":");
  f.second = r.Digits(2);
}

std::optional<std::int64_t> ToUnix(const Fields& f) {
  using namespace std::chrono;
  // RFC 9110 allows a leap second's 60 in the grammar; it is read as the
  // second after 59.
  if (f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
  const year_month_day date{year{f.year}, month{static_cast<unsigned>(f.month + 1)},
                            day{static_cast<unsigned>(f.day)}};
  if (!date.ok()) return std::nullopt;
  return sys_days{date}.time_since_epoch().count() * std::int64_t{86400} + f.hour * 3600 +
         f.minute * 60 + f.second;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<Fields> IMFFixdate(std::string_view text) {
  Reader r(text);
  Fields f;
  r.OneOf(kDays);
  r.Literal(", ");
  f.day = r.Digits(2);
  r.Literal(" ");
  f.month = r.OneOf(kMonths);
  r.Literal(" ");
  f.year = r.Digits(4);
  r.Literal(" ");
  TimeOfDay(r, f);
  r.Literal(" GMT");
  if (!r.Done()) return std::nullopt;
  return f;
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<Fields> RFC850Date(std::string_view text, std::int64_t now_unix_seconds) {
  Reader r(text);
  Fields f;
  r.OneOf(kLongDays);
  r.Literal(", ");
  f.day = r.Digits(2);
  r.Literal("-");
  f.month = r.OneOf(kMonths);
  r.Literal("-");
  const int yy = r.Digits(2);
  r.Literal(" ");
  TimeOfDay(r, f);
  r.Literal(" GMT");
  if (!r.Done()) return std::nullopt;
  using namespace std::chrono;
  const int this_year =
      static_cast<int>(year_month_day{floor<days>(sys_seconds{seconds{now_unix_seconds}})}.year());
  f.year = this_year - this_year % 100 + yy;
  if (f.year > this_year + 50) f.year -= 100;
  return f;
}

// "Sun Nov  6 08:49:37 1994"
std::optional<Fields> AsctimeDate(std::string_view text) {
  Reader r(text);
  Fields f;
  r.OneOf(kDays);
  r.Literal(" ");
  f.month = r.OneOf(kMonths);
  r.Literal(" ");
  // The day as two digits or a space and one digit.
  if (r.Ok() && r.Rest().starts_with(' ')) {
    r.Literal(" ");
    f.day = r.Digits(1);
  } else {
    f.day = r.Digits(2);
  }
  r.Literal(" ");
  TimeOfDay(r, f);
  r.Literal(" ");
  f.year = r.Digits(4);
  if (!r.Done()) return std::nullopt;
  return f;
}

}  // namespace

std::optional<std::int64_t> ParseHTTPDate(std::string_view text, std::int64_t now_unix_seconds) {
  std::optional<Fields> fields = IMFFixdate(text);
  if (!fields) fields = RFC850Date(text, now_unix_seconds);
  if (!fields) fields = AsctimeDate(text);
  if (!fields) return std::nullopt;
  return ToUnix(*fields);
}

std::optional<std::int64_t> ParseHTTPDate(std::string_view text) {
  return ParseHTTPDate(text, Now().unix_nanos / 1'000'000'000);
}

}  // namespace corbastrine::timefmt
