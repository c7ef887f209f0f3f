// Where one request of the libcurl client goes (straight to its host, or
// through the proxy the environment names) and which host names libcurl
// looks up on the way, so that the client can look them up itself, one at a
// time (see name_lookup.h), and hand libcurl the addresses in its cache of
// names (CURLOPT_RESOLVE). libcurl's own lookups each take a thread that
// cannot be stopped, and one per abandoned request would pile up.
//
// Example:
//   base::Result<HopRoute> route = RouteOf("https://jobs.example/x", GetEnvironmentValue);
//   // route->proxy: "" (none); route->names: {{"jobs.example", 443, kLookedUp}}
//   // after the lookup: ResolveEntry(route->names[0], {"192.0.2.7"})
//   //                   == "+jobs.example:443:192.0.2.7"
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/httpclient/proxy_environment.h"

namespace corbastrine::httpclient {

// A name libcurl looks up, with the port it connects to there: its cache of
// names holds entries by both.
struct HopName {
  enum class Kind {
    kIPv4,       // an IPv4 address: its own entry, no lookup
    kLocalhost,  // "localhost" and its subdomains: loopback, no lookup
    // An IPv6 address: libcurl takes it as it is, without a lookup or a
    // thread, and has no form of entry for it.
    kIPv6,
    kLookedUp,  // any other name
  };
  std::string host;  // as libcurl looks it up: an IDN in punycode, IPv6 in brackets
  long port = 0;
  Kind kind = Kind::kLookedUp;

  bool operator==(const HopName&) const = default;
};

struct HopRoute {
  // For CURLOPT_PROXY: the proxy the environment names for the request, as
  // written there, or "" for none.
  std::string proxy;
  // The variable that named it ("https_proxy"), when there is one.
  std::string proxy_variable = {};
  // The names libcurl looks up for the request: the proxy's (first), and
  // the target's unless a proxy reaches it by name.
  std::vector<HopName> names;
};

// The route of a request to the absolute http or https `url`, with the proxy
// variables read through `environment` (see proxy_environment.h). Fails on a
// URL or a proxy libcurl could not use.
base::Result<HopRoute> RouteOf(const std::string& url, const VariableLookup& environment);

// The addresses a name that needs no lookup stands for (kIPv4, kLocalhost);
// none for the others.
std::vector<std::string> OwnAddresses(const HopName& name);

// The CURLOPT_RESOLVE entry that gives `name` the `addresses` (numeric, IPv6
// without brackets). It expires as libcurl's own lookups do, so a connection
// made later looks the name up again.
std::string ResolveEntry(const HopName& name, const std::vector<std::string>& addresses);

}  // namespace corbastrine::httpclient
