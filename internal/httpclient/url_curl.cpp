// Through libcurl's own URL parser: what it accepts here is what the HTTP
// client will accept when the request is made.
#include "internal/httpclient/url.h"

#include "internal/httpclient/curl_url.h"

namespace corbastrine::httpclient {

std::optional<std::string> AbsoluteURLScheme(const std::string& url) {
  const CurlURL parsed = ParseCurlURL(url);
  if (!parsed) return std::nullopt;
  const CurlString scheme = GetCurlURLPart(parsed.get(), CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  return std::string(scheme.get());
}

}  // namespace corbastrine::httpclient
