// Reading back the RFC 3339 texts the agent writes (FormatRFC3339Nano,
// FormatUTCSeconds), for tools that show how long ago something was.
//
// Example:
//   ParseRFC3339Seconds("2026-12-15T08:16:20.5+01:00")  // 1'797'318'980 (07:16:20Z)
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corbastrine::timefmt {

// Whole seconds since 1970-01-01T00:00:00Z of "YYYY-MM-DDTHH:MM:SS", an
// optional fraction (dropped), then "Z" or "+hh:mm"/"-hh:mm"; none for any
// other text or a date that does not exist.
std::optional<std::int64_t> ParseRFC3339Seconds(std::string_view text);
// The same text in whole milliseconds, its fraction cut (not rounded) to
// three digits.
std::optional<std::int64_t> ParseRFC3339Millis(std::string_view text);

}  // namespace corbastrine::timefmt
