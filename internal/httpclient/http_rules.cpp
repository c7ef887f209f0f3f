#include "internal/httpclient/http_rules.h"

#include <algorithm>
#include <utility>

#include "internal/httpclient/url.h"
#include "internal/text/ascii.h"

namespace corbastrine::httpclient {

using text::EqualFoldASCII;

base::Error Canceled() {
  return base::Error{std::string(kCanceledMessage), base::ErrorKind::kCanceled};
}

base::Error TimedOut() {
  return base::Error{std::string(kTimedOutMessage), base::ErrorKind::kTimedOut};
}

base::Error Describe(const std::string& url, const base::Error& reason) {
  return base::Error{"Get \"" + ShownURL(url) + "\": " + reason.message, reason.kind,
                     reason.detail};
}

base::Error Describe(const std::string& url, std::string_view reason) {
  return Describe(url, base::Error{std::string(reason)});
}

bool IsHTTPScheme(std::string_view scheme) {
  return EqualFoldASCII(scheme, "http") || EqualFoldASCII(scheme, "https");
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool SameDomain(std::string_view host, std::string_view first) {
  if (EqualFoldASCII(host, first)) return true;
  if (host.find_first_of(":%[") != std::string_view::npos) return false;  // IPv6
  return host.size() > first.size() + 1 && host[host.size() - first.size() - 1] == '.' &&
         EqualFoldASCII(host.substr(host.size() - first.size()), first);
}

bool CarriesAuthorization(bool first_secure, std::string_view first_host, bool secure,
                          std::string_view host) {
  return SameDomain(host, first_host) && (secure || !first_secure);
}

bool IsValidHeader(const std::pair<std::string, std::string>& header) {
  const auto bad = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
  return !header.first.empty() && header.first.find(':') == std::string::npos &&
         std::ranges::none_of(header.first, bad) && std::ranges::none_of(header.second, bad);
}

base::Result<HTTPResponse> FollowRedirects(
    const HTTPRequest& request,
    const std::function<base::Result<HopDestination>(const std::string& url)>& destination,
    const std::function<base::Result<HopOutcome>(const std::string& url, bool send_authorization)>&
        hop) {
  std::string url = request.url;
  const base::Result<HopDestination> first = destination(url);
  if (!first) return std::unexpected(Describe(url, first.error().message));
  for (const auto& header : request.headers) {
    if (!IsValidHeader(header)) {
      return std::unexpected(
          Describe(url, "invalid header field value for \"" + header.first + "\""));
    }
  }
  for (int redirects = 0;; ++redirects) {
    const base::Result<HopDestination> to = destination(url);
    if (!to) return std::unexpected(Describe(url, to.error().message));
    base::Result<HopOutcome> outcome =
        hop(url, CarriesAuthorization(first->secure, first->host, to->secure, to->host));
    if (!outcome) return std::unexpected(Describe(url, outcome.error()));
    if (outcome->next.empty()) return std::move(outcome->response);
    if (redirects == kMaxRedirects) {
      return std::unexpected(Describe(url, "stopped after 10 redirects"));
    }
    url = std::move(outcome->next);
  }
}

}  // namespace corbastrine::httpclient
