// Windows: through Boost.URL, the parser the WinHTTP client uses as well.
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "internal/httpclient/http_rules.h"
#include "internal/httpclient/url.h"

namespace corbastrine::httpclient {

std::optional<std::string> AbsoluteURLScheme(const std::string& url) {
  boost::system::result<boost::urls::url_view> parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::nullopt;
  std::string scheme(parsed->scheme());
  if (IsHTTPScheme(scheme) && parsed->encoded_host().empty()) return std::nullopt;
  return scheme;
}

}  // namespace corbastrine::httpclient
