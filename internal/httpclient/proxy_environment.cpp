/*
 * Picks the proxy for a request by asking the caller's lookup for variables in a fixed order, then
 * checking the host against the exemption list. EnvironmentProxyChoice makes the decision; the
 * other three public functions call it and return one part of its answer. Nothing is cached, so
 * each call reads the variables again.
 */
#include "internal/httpclient/proxy_environment.h"

#include <initializer_list>

#include "internal/httpclient/http_rules.h"

namespace corbastrine::httpclient {

namespace {

// The value of the first of `names` that is set and not empty, with its
// name; an empty value when none.
ProxyChoice FirstSetChoice(const VariableLookup& lookup, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::optional<std::string> value = lookup(name);
    // An empty value is passed over like an unset one, so a later name can still decide.
    if (value && !value->empty()) return {*value, name};
  }
  return {};
}

std::string FirstSet(const VariableLookup& lookup, std::initializer_list<const char*> names) {
  return FirstSetChoice(lookup, names).value;
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Walks the comma-separated list: for "a.com, .b.org" the entries compared are "a.com" and
// "b.org".
bool Exempt(std::string_view host, std::string_view no_proxy) {
  std::size_t start = 0;
  // With `<=`, an empty list or trailing comma gives one last empty entry; then start is size + 1
  // and the loop ends.
  while (start <= no_proxy.size()) {
    std::size_t comma = no_proxy.find(',', start);
    if (comma == std::string_view::npos) comma = no_proxy.size();
    std::string_view entry = Trimmed(no_proxy.substr(start, comma - start));
    if (entry.starts_with('.')) entry.remove_prefix(1);
    // The empty check skips blank entries and a lone ".", which the line above has emptied.
    if (entry == "*" || (!entry.empty() && SameDomain(host, entry))) return true;
    start = comma + 1;
  }
  return false;
}

}  // namespace

std::optional<ProxyChoice> EnvironmentProxyChoice(bool secure, std::string_view host,
                                                  const VariableLookup& lookup) {
  ProxyChoice proxy = secure ? FirstSetChoice(lookup, {"https_proxy", "HTTPS_PROXY"})
                             : FirstSetChoice(lookup, {"http_proxy"});
  if (proxy.value.empty()) proxy = FirstSetChoice(lookup, {"all_proxy", "ALL_PROXY"});
  if (proxy.value.empty()) return std::nullopt;
  // Read only once a proxy is found; it also overrides one from all_proxy.
  if (Exempt(host, FirstSet(lookup, {"no_proxy", "NO_PROXY"}))) return std::nullopt;
  return proxy;
}

std::optional<std::string> EnvironmentProxyValue(bool secure, std::string_view host,
                                                 const VariableLookup& lookup) {
  std::optional<ProxyChoice> proxy = EnvironmentProxyChoice(secure, host, lookup);
  if (!proxy) return std::nullopt;
  return std::move(proxy->value);
}

std::optional<std::string> EnvironmentProxyVariable(bool secure, std::string_view host,
                                                    const VariableLookup& lookup) {
  std::optional<ProxyChoice> proxy = EnvironmentProxyChoice(secure, host, lookup);
  if (!proxy) return std::nullopt;
  return std::string(proxy->variable);
}

std::optional<std::string> EnvironmentProxy(bool secure, std::string_view host,
                                            const VariableLookup& lookup) {
  const std::optional<std::string> proxy = EnvironmentProxyValue(secure, host, lookup);
  if (!proxy) return std::nullopt;
  // A view into `proxy`, so the result is copied out before returning.
  std::string_view server = *proxy;
  if (const std::size_t scheme_end = server.find("://"); scheme_end != std::string_view::npos) {
    server.remove_prefix(scheme_end + 3);
  }
  while (server.ends_with('/')) server.remove_suffix(1);
  return std::string(server);
}

}  // namespace corbastrine::httpclient
