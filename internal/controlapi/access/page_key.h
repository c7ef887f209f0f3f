// The page key: how the agent tells a change that its own local page asks
// for from one that another page asks for. A browser sends the operator's
// connection whatever page made the request, and a page that another
// account served on the agent's own origin while the agent was down (a
// tab left open, its service worker) is same-origin with the agent's page
// once the agent is back: it may read any reply and send any request. So a
// change that a browser sends (httpserver::FromBrowser) is taken only with
// the key, made afresh for each run and never stored, which the agent puts
// only into the page it serves to a navigation the user started themselves
// (the address bar, a bookmark, a reload), straight from the agent, in a
// browser that keeps that page apart from every other window of the origin
// (Cross-Origin-Opener-Policy: noopener-allow-popups). The page keeps it in
// its script's memory alone and sends it in the Corbastrine-Page-Key field.
//
// Example:
//   if (MayHoldPageKey(request)) html = WithKey(html, key);
//   CarriesPageKey(head, key);   // in the caller gate, for a browser's change
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/httpserver/gate.h"
#include "internal/httpserver/http_types.h"

namespace corbastrine::controlapi {

inline constexpr std::string_view kPageKeyField = "Corbastrine-Page-Key";

// The first Chromium that honours noopener-allow-popups, which puts the page
// in a group of windows of its own even where its opener is same-origin.
inline constexpr int kFirstIsolatingChromium = 131;

// The header fields MayHoldPageKey reads, for the page's Route::fields.
std::vector<std::string> PageKeyFields();

// Whether the page requested by `request` may hold the key: the browser's
// Fetch Metadata says the user navigated a top-level window to it
// (Sec-Fetch-Site "none", Sec-Fetch-Mode "navigate", Sec-Fetch-Dest
// "document"; a page's script, a link, a service worker's fetch of the
// navigation or window.open all say otherwise), no service worker is to
// read the reply (no Service-Worker-Navigation-Preload), and the browser
// names itself Chromium kFirstIsolatingChromium or later in Sec-CH-UA.
bool MayHoldPageKey(const httpserver::Request& request);

// The Chromium version in a Sec-CH-UA value (a list of brands with their
// versions, '"Chromium";v="156", "Not:A-Brand";v="8"'); none when it names
// no Chromium or cannot be read.
std::optional<int> ChromiumVersion(std::string_view sec_ch_ua);

// Whether the request carries `key` in its one Corbastrine-Page-Key field,
// compared in constant time. False for an empty key.
bool CarriesPageKey(const httpserver::RequestHead& head, std::string_view key);

}  // namespace corbastrine::controlapi
