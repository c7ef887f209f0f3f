// Whether a request comes from a tool on this machine rather than from a web
// page. Any page open in a browser on this machine can send requests to
// 127.0.0.1; the browser then names the page's site in Origin, and a page
// that re-points its own host name at 127.0.0.1 still names that host in
// Host. Tools such as curl or scripts send neither a foreign Host nor an
// Origin. A request is served only when each Host and each Origin it carries
// passes these checks.
//
// Example:
//   IsLoopbackHost("localhost:18181");          // true
//   IsLoopbackOrigin("http://evil.example");    // false
#pragma once

#include <string_view>

namespace corbastrine::httpserver {

// Host header value: 127.0.0.1, localhost (any case) or [::1], each with an
// optional ":port" of digits.
bool IsLoopbackHost(std::string_view host);

// Origin header value: "scheme://host[:port]" whose host passes
// IsLoopbackHost. "null" and anything unparsable do not pass.
bool IsLoopbackOrigin(std::string_view origin);

}  // namespace corbastrine::httpserver
