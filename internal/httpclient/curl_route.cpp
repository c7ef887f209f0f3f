#include "internal/httpclient/curl_route.h"

#include <arpa/inet.h>

#include <charconv>
#include <string_view>

#include "internal/httpclient/curl_url.h"
#include "internal/text/ascii.h"

namespace corbastrine::httpclient {

namespace {

using text::EqualFoldASCII;

// Where libcurl connects to a proxy whose URL names no port.
constexpr long kProxyPort = 1080;
constexpr long kHttpsProxyPort = 443;

HopName::Kind KindOf(std::string_view host) {
  if (host.starts_with('[')) return HopName::Kind::kIPv6;
  in_addr v4{};
  if (::inet_pton(AF_INET, std::string(host).c_str(), &v4) == 1) return HopName::Kind::kIPv4;
  constexpr std::string_view kLocal = ".localhost";
  if (EqualFoldASCII(host, "localhost") ||
      (host.size() > kLocal.size() &&
       EqualFoldASCII(host.substr(host.size() - kLocal.size()), kLocal))) {
    return HopName::Kind::kLocalhost;
  }
  return HopName::Kind::kLookedUp;
}

long PortNumber(const char* text) {
  const std::string_view s(text);
  long port = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), port);
  return ec == std::errc() && end == s.data() + s.size() ? port : 0;
}

// The host of a parsed URL as libcurl looks it up, and the port: the URL's,
// or `default_port` (0: the scheme's) when it names none.
base::Result<HopName> NameOf(CURLU* url, long default_port) {
  CurlString host = GetCurlURLPart(url, CURLUPART_HOST, CURLU_PUNYCODE);
  if (!host || *host == '\0') return base::Fail("no host");
  CurlString port = GetCurlURLPart(url, CURLUPART_PORT, default_port == 0 ? CURLU_DEFAULT_PORT : 0);
  HopName name{.host = host.get(), .port = port ? PortNumber(port.get()) : default_port};
  if (name.port <= 0) return base::Fail("no port");
  name.kind = KindOf(name.host);
  return name;
}

}  // namespace

base::Result<HopRoute> RouteOf(const std::string& url, const VariableLookup& environment) {
  CurlURL parsed = ParseCurlURL(url);
  if (!parsed) return base::Fail("invalid URL");
  CurlString scheme = GetCurlURLPart(parsed.get(), CURLUPART_SCHEME);
  CurlString plain_host = GetCurlURLPart(parsed.get(), CURLUPART_HOST);
  base::Result<HopName> target = NameOf(parsed.get(), 0);
  if (!scheme || !plain_host || !target) return base::Fail("invalid URL");

  const bool secure = EqualFoldASCII(scheme.get(), "https");
  std::optional<std::string> proxy = EnvironmentProxyValue(secure, plain_host.get(), environment);
  if (!proxy) return HopRoute{.proxy = "", .names = {std::move(*target)}};

  // As libcurl reads a proxy: http unless a scheme is given.
  CurlURL proxy_url =
      ParseCurlURL(proxy->find("://") == std::string::npos ? "http://" + *proxy : *proxy);
  CurlString proxy_scheme = proxy_url ? GetCurlURLPart(proxy_url.get(), CURLUPART_SCHEME) : nullptr;
  if (!proxy_scheme) return base::Fail("invalid proxy URL in the environment");
  const std::string_view kind = proxy_scheme.get();
  base::Result<HopName> proxy_name =
      NameOf(proxy_url.get(), EqualFoldASCII(kind, "https") ? kHttpsProxyPort : kProxyPort);
  if (!proxy_name) return base::Fail("invalid proxy URL in the environment");

  HopRoute route{.proxy = std::move(*proxy),
                 .proxy_variable =
                     EnvironmentProxyVariable(secure, plain_host.get(), environment).value_or(""),
                 .names = {std::move(*proxy_name)}};
  // SOCKS4 and SOCKS5 proxies are handed an address, looked up here; their
  // "a" and "h" forms take the name.
  if (EqualFoldASCII(kind, "socks4") || EqualFoldASCII(kind, "socks5")) {
    route.names.push_back(std::move(*target));
  }
  return route;
}

std::vector<std::string> OwnAddresses(const HopName& name) {
  switch (name.kind) {
    case HopName::Kind::kIPv4:
      return {name.host};
    case HopName::Kind::kLocalhost:
      return {"127.0.0.1", "::1"};
    case HopName::Kind::kIPv6:
    case HopName::Kind::kLookedUp:
      break;
  }
  return {};
}

std::string ResolveEntry(const HopName& name, const std::vector<std::string>& addresses) {
  // "+": the entry times out like a lookup of libcurl's own.
  std::string entry = "+" + name.host + ":" + std::to_string(name.port) + ":";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) entry += ',';
    const bool v6 = addresses[i].find(':') != std::string::npos;
    entry += v6 ? "[" + addresses[i] + "]" : addresses[i];
  }
  return entry;
}

}  // namespace corbastrine::httpclient
