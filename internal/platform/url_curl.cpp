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
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlStringDeleter {
  void operator()(char* s) const { curl_free(s); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// Any scheme, as the client parses a URL before judging its scheme.
UrlPtr Parse(const std::string& url) {
  UrlPtr parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
                     CURLUE_OK) {
    return nullptr;
  }
  return parsed;
}

CurlString GetPart(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK) return nullptr;
  return CurlString(value);
}

}  // namespace

std::optional<std::string> AbsoluteUrlScheme(const std::string& url) {
  UrlPtr parsed = Parse(url);
  if (!parsed) return std::nullopt;
  CurlString scheme = GetPart(parsed.get(), CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  return std::string(scheme.get());
}

std::string ShownUrl(const std::string& url) {
  UrlPtr parsed = Parse(url);
  if (!parsed || !GetPart(parsed.get(), CURLUPART_PASSWORD)) return url;
  if (curl_url_set(parsed.get(), CURLUPART_PASSWORD, "***", 0) != CURLUE_OK) return "";
  CurlString masked = GetPart(parsed.get(), CURLUPART_URL);
  return masked ? masked.get() : "";
}

}  // namespace corbastrine::platform
