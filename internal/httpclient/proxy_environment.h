// Which proxy the environment names for a request, read as libcurl reads it.
// Both clients go by it: the one on libcurl chooses its proxy here so that it
// knows which names it must look up, the other so that it goes the same way.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corbastrine::httpclient {

// The value of an environment variable; nullopt when it is not set.
using VariableLookup = std::function<std::optional<std::string>(const std::string&)>;

// The proxy server ("host:port", the variable's value without a scheme or a
// trailing slash) for a request to `host` over https (`secure`) or http, or
// nullopt when none applies. An empty variable counts as unset. Looked at in
// turn, the first set deciding: https_proxy then HTTPS_PROXY (for https) or
// http_proxy alone (for http; its upper-case form may be set by a request's
// sender in CGI-like settings), then all_proxy, then ALL_PROXY. no_proxy, or
// else NO_PROXY, lists hosts reached directly: comma-separated names, each
// also covering its subdomains (a leading dot is ignored), or "*" for all.
std::optional<std::string> EnvironmentProxy(bool secure, std::string_view host,
                                            const VariableLookup& lookup);

// The same choice, with the name of the variable that made it.
struct ProxyChoice {
  std::string value;     // as written there
  std::string variable;  // "https_proxy", "ALL_PROXY", ...
};
std::optional<ProxyChoice> EnvironmentProxyChoice(bool secure, std::string_view host,
                                                  const VariableLookup& lookup);

// The same choice, as the variable's value is written (scheme, credentials,
// trailing slashes and all): what libcurl itself would be handed.
std::optional<std::string> EnvironmentProxyValue(bool secure, std::string_view host,
                                                 const VariableLookup& lookup);

// The name of the variable that made that choice ("https_proxy", "ALL_PROXY"),
// to tell people where the proxy came from.
std::optional<std::string> EnvironmentProxyVariable(bool secure, std::string_view host,
                                                    const VariableLookup& lookup);

}  // namespace corbastrine::httpclient
