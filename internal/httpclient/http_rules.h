// What both HTTP clients follow alike, whichever library carries the bytes:
// which schemes and redirects they take, where the Authorization header may
// go, which header fields they refuse to send, and how they word a call's
// failure, the two ways a call ends early among them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/error.h"
#include "internal/httpclient/http_client.h"

namespace corbastrine::httpclient {

inline constexpr int kMaxRedirects = 10;
// A redirect's own body is read this far, so that a short one keeps the
// connection reusable, and no further.
inline constexpr std::size_t kRedirectBodyLimit = 4096;

// Characters kept of a reply's short fields (Retry-After, Date): enough for
// any date or number, and no more whatever a server sends.
inline constexpr std::size_t kShortFieldLimit = 64;

inline constexpr std::string_view kCanceledMessage = "context canceled";
inline constexpr std::string_view kTimedOutMessage =
    "context deadline exceeded (Client.Timeout exceeded while awaiting headers)";

// Why a call whose stop was requested ended: kCanceledMessage, of kind
// kCanceled.
[[nodiscard]] base::Error Canceled();
// Why a call ended at its time limit: kTimedOutMessage, of kind kTimedOut.
[[nodiscard]] base::Error TimedOut();

// A call's failure as HTTPClient::Get reports it: `Get "<url>": <reason>`,
// with a password in the URL masked (see ShownURL); the reason's kind is
// kept.
[[nodiscard]] base::Error Describe(const std::string& url, const base::Error& reason);
[[nodiscard]] base::Error Describe(const std::string& url, std::string_view reason);

// http or https, in any letter case.
bool IsHTTPScheme(std::string_view scheme);

// The statuses whose Location is followed.
bool IsRedirect(int status);

// Whether `host` is `first` or one of its subdomains.
bool SameDomain(std::string_view host, std::string_view first);

// Whether a hop of an exchange carries its Authorization header: only to the
// first URL's host and its subdomains, and never in clear text once the
// exchange began on https (a redirect from https to http, even on the same
// host, would hand the token to anyone on the path). An exchange that began
// on plain http was sent in clear text by choice, and its redirects within
// the domain keep the header.
bool CarriesAuthorization(bool first_secure, std::string_view first_host, bool secure,
                          std::string_view host);

// Whether a header field can be sent as it is: a name without a colon, and
// no line break or NUL in name or value (either would let a value add
// header fields of its own).
bool IsValidHeader(const std::pair<std::string, std::string>& header);

// Where a URL leads, as far as the rule for Authorization cares.
struct HopDestination {
  bool secure = false;  // https
  std::string host;
};

// What one request of an exchange came back with.
struct HopOutcome {
  HTTPResponse response;  // the exchange's reply when `next` is empty
  std::string next;       // the absolute URL a redirect leads to, when followed
};

// The exchange as both clients carry it out: checks the header fields (an
// error names a bad field, never its value, which may be the token), then
// sends `request` to its URL and follows redirects, at most kMaxRedirects,
// with Authorization only where CarriesAuthorization lets it go.
// `destination` reads a URL as the client does and refuses one it cannot
// send to; `hop` sends one request and follows nothing. Failures read as
// HTTPClient::Get gives them (see Describe).
[[nodiscard]] base::Result<HTTPResponse> FollowRedirects(
    const HTTPRequest& request,
    const std::function<base::Result<HopDestination>(const std::string& url)>& destination,
    const std::function<base::Result<HopOutcome>(const std::string& url, bool send_authorization)>&
        hop);

}  // namespace corbastrine::httpclient
