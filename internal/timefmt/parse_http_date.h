// Reading an HTTP-date (RFC 9110 section 5.6.7) as a job service sends one in
// Retry-After or Date: the preferred IMF-fixdate and the two obsolete forms a
// recipient must still accept.
//
// Example:
//   ParseHTTPDate("Sun, 06 Nov 1994 08:49:37 GMT", now)   // 784111777
//   ParseHTTPDate("Sunday, 06-Nov-94 08:49:37 GMT", now)  // the same
//   ParseHTTPDate("Sun Nov  6 08:49:37 1994", now)        // the same
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corbastrine::timefmt {

// Whole seconds since 1970-01-01T00:00:00Z; none for any other text or a
// date or time that does not exist. The day name must be one but is not
// checked against the date. A two-digit year (the RFC 850 form) is taken in
// the century that puts it no more than 50 years after `now_unix_seconds`.
std::optional<std::int64_t> ParseHTTPDate(std::string_view text, std::int64_t now_unix_seconds);

// The same, a two-digit year read against this machine's clock.
std::optional<std::int64_t> ParseHTTPDate(std::string_view text);

}  // namespace corbastrine::timefmt
