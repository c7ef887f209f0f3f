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

std::string ShownURL(const std::string& url) {
  const CurlURL parsed = ParseCurlURL(url);
  if (!parsed || !GetCurlURLPart(parsed.get(), CURLUPART_PASSWORD)) return url;
  if (curl_url_set(parsed.get(), CURLUPART_PASSWORD, "***", 0) != CURLUE_OK) return "";
  const CurlString masked = GetCurlURLPart(parsed.get(), CURLUPART_URL);
  return masked ? masked.get() : "";
}

}  // namespace corbastrine::httpclient
