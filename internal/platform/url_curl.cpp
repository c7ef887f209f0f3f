// Through libcurl's own URL parser: what it accepts here is what the HTTP
// client will accept when the request is made.
#include "internal/platform/url.h"

#include <curl/curl.h>

#include <memory>

namespace corbastrine::platform {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

}  // namespace

std::optional<std::string> AbsoluteUrlScheme(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
                     CURLUE_OK) {
    return std::nullopt;
  }
  char* part = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &part, 0) != CURLUE_OK) return std::nullopt;
  std::string scheme = part;
  curl_free(part);
  return scheme;
}

}  // namespace corbastrine::platform
