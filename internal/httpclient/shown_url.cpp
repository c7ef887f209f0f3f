// How a URL is shown, the same on both systems: by its text alone.
#include <functional>

#include "internal/httpclient/url.h"
#include "internal/text/ascii.h"

namespace corbastrine::httpclient {
namespace {

// Where the authority of `url` begins: past "://", or at the start.
std::size_t AuthorityStart(std::string_view url) {
  const std::size_t mark = url.find("://");
  return mark == std::string_view::npos ? 0 : mark + 3;
}

// `text` with each URL in it (a scheme, "://", then up to a quote, white
// space or the end) replaced by what `show` makes of it.
std::string EachURL(std::string_view text,
                    const std::function<std::string(std::string_view)>& show) {
  std::string out;
  for (;;) {
    const std::size_t mark = text.find("://");
    if (mark == std::string_view::npos) break;
    std::size_t scheme = mark;
    while (scheme > 0 && (text::IsAlphaASCII(text[scheme - 1]) || text[scheme - 1] == '+' ||
                          text[scheme - 1] == '-' || text[scheme - 1] == '.')) {
      --scheme;
    }
    std::size_t end = text.find_first_of("\" \t\r\n", mark);
    if (end == std::string_view::npos) end = text.size();
    out.append(text.substr(0, scheme));
    out.append(show(text.substr(scheme, end - scheme)));
    text.remove_prefix(end);
  }
  out.append(text);
  return out;
}

}  // namespace

std::string ShownURL(std::string_view url) {
  const std::size_t from = AuthorityStart(url);
  const std::size_t at = url.rfind('@');
  if (at == std::string_view::npos || at < from) return std::string(url);
  const std::string_view userinfo = url.substr(from, at - from);
  const std::size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return std::string(url);
  const std::string_view user = userinfo.substr(0, colon);
  // A '@' further on, in a path or a query, after a host: no password.
  if (user.find_first_of("/?#") != std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, from)) + std::string(user) + ":***" +
         std::string(url.substr(at));
}

std::string ShownURLs(std::string_view text) {
  return EachURL(text, [](std::string_view url) { return ShownURL(url); });
}

std::string URLOrigins(std::string_view text) {
  return EachURL(text, [](std::string_view url) {
    const std::size_t from = AuthorityStart(url);
    std::string_view authority = url.substr(from);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      authority.remove_prefix(at + 1);
    }
    return std::string(url.substr(0, from)) + std::string(authority);
  });
}

}  // namespace corbastrine::httpclient
