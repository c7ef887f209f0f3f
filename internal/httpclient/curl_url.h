// libcurl's URL parser, held and read through small owning wrappers.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace corbastrine::httpclient {

struct CurlURLDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlURL = std::unique_ptr<CURLU, CurlURLDeleter>;

struct CurlStringDeleter {
  void operator()(char* s) const { curl_free(s); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// `url` parsed as libcurl takes an absolute URL of any scheme; null when it
// cannot be.
inline CurlURL ParseCurlURL(const std::string& url) {
  CurlURL parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
                     CURLUE_OK) {
    return nullptr;
  }
  return parsed;
}

// One part of a parsed URL; null when it has none. A failed call may still
// have handed over a string (libcurl 7.88 does so for a host it cannot
// convert to punycode), which is freed here all the same.
inline CurlString GetCurlURLPart(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* value = nullptr;
  const CURLUcode got = curl_url_get(url, part, &value, flags);
  CurlString owned(value);
  if (got != CURLUE_OK) return nullptr;
  return owned;
}

}  // namespace corbastrine::httpclient
