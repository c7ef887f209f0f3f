#include "internal/httpserver/admission.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/httpserver/clean_path.h"
#include "internal/httpserver/loopback_guard.h"
#include "internal/httpserver/replies.h"
#include "internal/text/ascii.h"

namespace corbastrine::httpserver {
namespace {

namespace http = boost::beast::http;
using RequestHeader = http::request_header<>;

// Whether the request's body is framed in the one way that leaves no doubt
// where it ends: by Content-Length, or by a single "chunked" coding alone
// (the parser itself refuses the two together). With any other
// Transfer-Encoding the parser would fall back to Content-Length or to no
// body at all, while the client, or a proxy before us, may read the same
// bytes otherwise: the way a second request is smuggled inside the first.
bool HasPlainFraming(const RequestHeader& head) {
  const auto [first, last] = head.equal_range(http::field::transfer_encoding);
  if (first == last) return true;
  if (std::next(first) != last) return false;
  std::string_view coding = first->value();
  const std::size_t begin = coding.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return false;
  coding = coding.substr(begin, coding.find_last_not_of(" \t") - begin + 1);
  return text::EqualFoldASCII(coding, "chunked");
}

// Beast knows these fields by no name of its own.
constexpr std::string_view kSecFetchSite = "Sec-Fetch-Site";
constexpr std::string_view kFetchMetadata[] = {kSecFetchSite, "Sec-Fetch-Mode", "Sec-Fetch-Dest",
                                               "Sec-Fetch-User"};

template <typename Name>
bool AllPass(const RequestHeader& head, Name name, bool (*check)(std::string_view)) {
  const auto [first, last] = head.equal_range(name);
  return std::all_of(first, last, [check](const auto& f) { return check(f.value()); });
}

// Whether the request names only loopback hosts. An absolute-form target's
// authority is the request's host, whatever Host says (RFC 9112 §3.2.2).
bool FromLoopback(const RequestHeader& head, const Target& target) {
  const bool host_passes = target.authority.empty()
                               ? AllPass(head, http::field::host, IsLoopbackHost)
                               : IsLoopbackHost(target.authority);
  return host_passes && AllPass(head, http::field::origin, IsLoopbackOrigin);
}

// Whether a request to a route that may change something comes from a local
// tool or from one of the server's own pages: every Origin is one of its own
// and every Sec-Fetch-Site says same-origin or none. Any page on this machine
// can post to the server, and the browser sends the operator's connection.
bool FromOwnPage(const RequestHeader& head, std::uint16_t own_port) {
  const auto [first, last] = head.equal_range(http::field::origin);
  const bool origins_own = std::all_of(
      first, last, [own_port](const auto& f) { return IsOwnOrigin(f.value(), own_port); });
  return origins_own && AllPass(head, kSecFetchSite, IsOwnFetchSite);
}

// The head's values of the fields the route reads, in the order sent.
std::vector<std::pair<std::string, std::string>> RouteFields(const RequestHeader& head,
                                                             const Route& route) {
  std::vector<std::pair<std::string, std::string>> fields;
  if (route.fields.empty()) return fields;
  for (const auto& field : head) {
    const std::string_view name = field.name_string();
    if (std::ranges::any_of(
            route.fields, [name](const std::string& f) { return text::EqualFoldASCII(f, name); })) {
      fields.emplace_back(std::string(name), std::string(field.value()));
    }
  }
  return fields;
}

// The If-None-Match field when it is short enough to be a tag this server
// gave; "" otherwise, which matches nothing. (Kept in the request while its
// body arrives, so it must not be large.)
std::string IfNoneMatch(const RequestHeader& head) {
  const std::string_view value = head[http::field::if_none_match];
  return value.size() <= kIfNoneMatchLimit ? std::string(value) : std::string();
}

std::unexpected<Response> Refuse(Response reply) {
  return std::unexpected<Response>(std::move(reply));
}

}  // namespace

std::expected<Admitted, Response> Admit(const RequestHeader& head, std::span<const Route> routes,
                                        std::uint16_t own_port) {
  if (!HasPlainFraming(head)) return Refuse(BadRequest());
  // HTTP/1.1 requires Host (RFC 9112 §3.2); HTTP/1.0 clients may leave it out.
  if (head.version() >= 11 && head.count(http::field::host) == 0) return Refuse(BadRequest());
  const std::optional<Target> target = SplitTarget(head.target());
  if (!target) return Refuse(BadRequest());
  if (!FromLoopback(head, *target)) return Refuse(Forbidden());

  const std::string_view method = head.method_string();
  std::optional<std::string> path = DecodePath(target->path);
  if (!path) return Refuse(BadRequest());
  if (std::string clean = CleanPath(*path); clean != *path) {
    std::string location = EscapePath(clean);
    if (!target->query.empty()) location += "?" + std::string(target->query);
    return Refuse(MovedPermanently(method, location));
  }
  const auto route = std::ranges::find(routes, *path, &Route::path);
  if (route == routes.end()) return Refuse(NotFound());
  if (route->effect == Effect::kChanges && !FromOwnPage(head, own_port)) {
    return Refuse(Forbidden());
  }
  return Admitted{.route = &*route,
                  .request = {.method = std::string(method),
                              .path = std::move(*path),
                              .query = std::string(target->query),
                              .body = {},
                              .fields = RouteFields(head, *route),
                              .if_none_match = IfNoneMatch(head)}};
}

bool FromBrowser(const RequestHeader& head) {
  if (head.count(http::field::origin) != 0) return true;
  return std::ranges::any_of(kFetchMetadata,
                             [&head](std::string_view name) { return head.count(name) != 0; });
}

}  // namespace corbastrine::httpserver
