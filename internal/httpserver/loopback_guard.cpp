#include "internal/httpserver/loopback_guard.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

#include "internal/text/ascii.h"

namespace corbastrine::httpserver {
namespace {

// An origin's scheme: a letter, then letters, digits, "+", "-" or ".".
bool IsScheme(std::string_view scheme) {
  if (scheme.empty() || !text::IsAlphaASCII(scheme.front())) return false;
  return std::ranges::all_of(scheme, [](char c) {
    return text::IsAlphaASCII(c) || text::IsDigitASCII(c) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  // The port follows the last ":" unless that one sits inside "[...]".
  const std::size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
    const std::string_view port = host.substr(colon + 1);
    if (port.empty() || !std::ranges::all_of(port, text::IsDigitASCII)) return false;
    host = host.substr(0, colon);
  }
  return host == "127.0.0.1" || host == "[::1]" || text::EqualFoldASCII(host, "localhost");
}

bool IsLoopbackOrigin(std::string_view origin) {
  const std::size_t scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos || !IsScheme(origin.substr(0, scheme_end))) {
    return false;
  }
  return IsLoopbackHost(origin.substr(scheme_end + 3));
}

bool IsOwnOrigin(std::string_view origin, std::uint16_t port) {
  // Browsers write the host in lower case and leave out the scheme's
  // default port; anything else is not one they send.
  const std::string suffix = port == 80 ? std::string() : ":" + std::to_string(port);
  constexpr std::array<std::string_view, 3> kOwn{"http://127.0.0.1", "http://localhost",
                                                 "http://[::1]"};
  return origin.ends_with(suffix) &&
         std::ranges::find(kOwn, origin.substr(0, origin.size() - suffix.size())) != kOwn.end();
}

bool IsOwnFetchSite(std::string_view site) { return site == "same-origin" || site == "none"; }

}  // namespace corbastrine::httpserver
