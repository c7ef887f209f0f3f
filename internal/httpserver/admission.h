// What the server does with a request as soon as its head has arrived, before
// a byte of its body is read: refuse it with a reply, or find its route.
// Deciding this first means a request that will be refused costs nothing for
// its body. Whether a routed request may then go on is its gate's to say
// (gate.h).
//
// The request is refused when its body framing leaves room for doubt (400),
// when it is HTTP/1.1 without Host (400), when it comes from a web page
// rather than a local tool (403, see loopback_guard.h: every Host and Origin,
// or in place of Host an absolute-form target's authority, must be a
// loopback name), when its target cannot be read (400), when its path is not
// in clean form (301 to the clean path, query kept), when no route has its
// path (404), and when a browser sends it to a route that may change
// something from a page of another origin (403: an Origin other than the
// server's own on `own_port`, or a Sec-Fetch-Site other than "same-origin"
// or "none"; loopback_guard.h).
//
// Example:
//   http::request_parser<http::empty_body> parser;  // after the head was read
//   std::expected<Admitted, Response> admitted = Admit(parser.get(), routes, 18181);
//   if (!admitted) return Send(admitted.error());
//   admitted->route->handler(admitted->request);
#pragma once

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "internal/httpserver/http_types.h"

namespace corbastrine::httpserver {

struct Admitted {
  const Route* route;  // one of the routes given to Admit
  Request request;     // method, path, query and the route's fields; the body is still to come
};

// The route of a request, or the reply that refuses it. `own_port` is the
// port the request came in on, the server's own.
std::expected<Admitted, Response> Admit(const boost::beast::http::request_header<>& head,
                                        std::span<const Route> routes, std::uint16_t own_port);

// Whether a browser sent the request: it carries an Origin or any of the
// Fetch Metadata fields (Sec-Fetch-Site, -Mode, -Dest, -User), which tools
// such as curl send none of and no page's script can set.
bool FromBrowser(const boost::beast::http::request_header<>& head);

}  // namespace corbastrine::httpserver
