// Whether a request comes from a tool on this machine rather than from a web
// page. Any page open in a browser on this machine can send requests to
// 127.0.0.1; the browser then names the page's site in Origin, and a page
// that re-points its own host name at 127.0.0.1 still names that host in
// Host. Tools such as curl or scripts send neither a foreign Host nor an
// Origin. A request is served only when each Host and each Origin it carries
// passes these checks.
//
// A page served on another port of this machine (any account may serve one)
// is a loopback origin too: it may read, since no CORS header lets it see a
// reply, but a request that may change something is taken from a browser
// only when each Origin is exactly one of the server's own and the browser's
// Fetch Metadata, where sent, says the request came from the same origin or
// from the user (IsOwnOrigin, IsOwnFetchSite).
//
// Example:
//   IsLoopbackHost("localhost:18181");              // true
//   IsLoopbackOrigin("http://evil.example");        // false
//   IsOwnOrigin("http://127.0.0.1:3000", 18181);    // false
#pragma once

#include <cstdint>
#include <string_view>

namespace corbastrine::httpserver {

// Host header value: 127.0.0.1, localhost (any case) or [::1], each with an
// optional ":port" of digits.
bool IsLoopbackHost(std::string_view host);

// Origin header value: "scheme://host[:port]" whose host passes
// IsLoopbackHost. "null" and anything unparsable do not pass.
bool IsLoopbackOrigin(std::string_view origin);

// Origin header value that is exactly one of a server's own on `port`, as
// browsers write them: "http://127.0.0.1:<port>", "http://localhost:<port>"
// or "http://[::1]:<port>" (without ":80" for port 80).
bool IsOwnOrigin(std::string_view origin, std::uint16_t port);

// Sec-Fetch-Site value of a request from one of the origin's own pages
// ("same-origin") or one the user made themselves ("none").
bool IsOwnFetchSite(std::string_view site);

}  // namespace corbastrine::httpserver
