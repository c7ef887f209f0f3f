// Reading an HTTP Date field back: the service's clock, to set against ours.
//
// Example:
//   std::optional<std::int64_t> t = ParseHTTPDate("Tue, 15 Dec 2026 07:16:20 GMT");
//   // seconds since 1970-01-01T00:00:00Z
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corbastrine::timefmt {

// Seconds since 1970 of an IMF-fixdate ("Tue, 15 Dec 2026 07:16:20 GMT", the
// only form a service may send today); nullopt for anything else.
std::optional<std::int64_t> ParseHTTPDate(std::string_view text);

}  // namespace corbastrine::timefmt
