#include "internal/httpclient/curl_route.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace corbastrine::httpclient {
namespace {

using Kind = HopName::Kind;
using Variables = std::map<std::string, std::string>;

}  // namespace

void PrintTo(const HopName& name, std::ostream* out) {
  *out << name.host << ":" << name.port << " (kind " << static_cast<int>(name.kind) << ")";
}

namespace {

base::Result<HopRoute> Route(const std::string& url, const Variables& variables) {
  return RouteOf(url, [&](const std::string& name) -> std::optional<std::string> {
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  });
}

// What libcurl will be asked to look up decides whether it ever takes a
// lookup thread of its own: a name missed here would be refused there.
TEST(CurlRouteTest, NamesTheHostsLibcurlLooksUp) {
  struct Case {
    const char* name;
    std::string url;
    Variables variables;
    std::string proxy;
    std::vector<HopName> names;
  };
  const HopName jobs{"jobs.example", 443, Kind::kLookedUp};
  const Case cases[] = {
      {"the scheme's port", "https://jobs.example/worker/next?a=b", {}, "", {jobs}},
      {"a port of its own (libcurl's cache ignores the case)",
       "http://Jobs.Example:8080/",
       {},
       "",
       {{"Jobs.Example", 8080, Kind::kLookedUp}}},
      {"IPv4", "http://127.0.0.1:8080/", {}, "", {{"127.0.0.1", 8080, Kind::kIPv4}}},
      {"IPv6", "http://[::1]:8080/", {}, "", {{"[::1]", 8080, Kind::kIPv6}}},
      {"localhost's subdomains",
       "http://api.localhost/",
       {},
       "",
       {{"api.localhost", 80, Kind::kLocalhost}}},
      {"an http proxy reaches the target by name",
       "http://jobs.example/",
       {{"http_proxy", "proxy.lan"}},
       "proxy.lan",
       {{"proxy.lan", 1080, Kind::kLookedUp}}},
      {"an https proxy, with credentials",
       "https://jobs.example/",
       {{"https_proxy", "https://user:pw@proxy.lan/"}},
       "https://user:pw@proxy.lan/",
       {{"proxy.lan", 443, Kind::kLookedUp}}},
      {"SOCKS5 is handed an address",
       "https://jobs.example/",
       {{"all_proxy", "socks5://10.0.0.1:1081"}},
       "socks5://10.0.0.1:1081",
       {{"10.0.0.1", 1081, Kind::kIPv4}, jobs}},
      {"SOCKS5h is handed the name",
       "https://jobs.example/",
       {{"all_proxy", "socks5h://10.0.0.1:1081"}},
       "socks5h://10.0.0.1:1081",
       {{"10.0.0.1", 1081, Kind::kIPv4}}},
      {"exempt",
       "https://jobs.example/",
       {{"all_proxy", "proxy.lan:3128"}, {"no_proxy", "example"}},
       "",
       {jobs}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<HopRoute> route = Route(c.url, c.variables);
    ASSERT_TRUE(route) << route.error().message;
    EXPECT_EQ(route->proxy, c.proxy);
    EXPECT_EQ(route->names, c.names);
  }

  base::Result<HopRoute> route = Route("http://jobs.example/", {{"http_proxy", "http://[oops"}});
  ASSERT_FALSE(route);
  EXPECT_EQ(route.error().message, "invalid proxy URL in the environment");
}

TEST(CurlRouteTest, WritesEntriesForLibcurlsCacheOfNames) {
  EXPECT_EQ(ResolveEntry({"jobs.example", 443, Kind::kLookedUp}, {"192.0.2.7", "2001:db8::7"}),
            "+jobs.example:443:192.0.2.7,[2001:db8::7]");
  const HopName local{"localhost", 80, Kind::kLocalhost};
  EXPECT_EQ(ResolveEntry(local, OwnAddresses(local)), "+localhost:80:127.0.0.1,[::1]");
  EXPECT_EQ(OwnAddresses({"10.0.0.1", 80, Kind::kIPv4}), std::vector<std::string>{"10.0.0.1"});
  EXPECT_TRUE(OwnAddresses({"jobs.example", 443, Kind::kLookedUp}).empty());
}

}  // namespace
}  // namespace corbastrine::httpclient
