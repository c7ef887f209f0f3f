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
// in clean form (301 to the clean path, query kept), and when no route has
// its path (404).
//
// Example:
//   http::request_parser<http::empty_body> parser;  // after the head was read
//   std::expected<Admitted, Response> admitted = Admit(parser.get(), routes);
//   if (!admitted) return Send(admitted.error());
//   admitted->route->handler(admitted->request);
#pragma once

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <expected>
#include <span>
#include <string_view>

#include "internal/httpserver/http_types.h"

namespace corbastrine::httpserver {

struct Admitted {
  const Route* route;  // one of the routes given to Admit
  Request request;     // method, path and query; the body is still to come
};

// The route of a request, or the reply that refuses it.
std::expected<Admitted, Response> Admit(const boost::beast::http::request_header<>& head,
                                        std::span<const Route> routes);

}  // namespace corbastrine::httpserver
