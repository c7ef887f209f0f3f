// Reading an HTTP date back (a reply's Date, a Retry-After that is a date).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corbastrine::timefmt {

// Unix seconds of an HTTP date in its preferred form, "Sun, 06 Nov 1994
// 08:49:37 GMT" (RFC 9110's IMF-fixdate, as every current server sends it);
// none for any other text or a date that does not exist.
std::optional<std::int64_t> ParseHTTPDate(std::string_view text);

}  // namespace corbastrine::timefmt
