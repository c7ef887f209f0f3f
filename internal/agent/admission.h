// What the server does with a request as soon as its head has arrived, before
// a byte of its body is read: refuse it with a reply, or hand it to a route.
// Deciding this first means a request that will be refused costs nothing for
// its body.
//
// The request is refused when its body framing leaves room for doubt (400),
// when it is HTTP/1.1 without Host (400), when it comes from a web page
// rather than a local tool (403, see loopback_guard.h: every Host and Origin,
// or in place of Host an absolute-form target's authority, must be a
// loopback name), when its target cannot be read (400), when its path is not
// in clean form (301 to the clean path, query kept), when no route has its
// path (404), and when it would change the node but does not come from the
// machine's operator (403, see access_rule.h).
//
// Example:
//   http::request_parser<http::empty_body> parser;  // after the head was read
//   const Sender sender{.control_key = key, .account = account_or_null};
//   auto admitted = Admit(parser.get(), routes, &sender);
//   if (!admitted) return Send(admitted.error());
//   admitted->route->handler(admitted->request);
#pragma once

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <expected>
#include <span>
#include <string_view>

#include "internal/agent/http_types.h"
#include "internal/platform/network/peer_account.h"

namespace corbastrine::agent {

struct Admitted {
  const Route* route;  // one of the routes given to Admit
  Request request;     // method, path and query; the body is still to come
};

// What the access rule is told of who sends a request.
struct Sender {
  // The agent's control key (control_key.h); empty when it has none.
  std::string_view control_key;
  // The account behind the connection; nullptr when it was not found (or
  // not yet looked up).
  const platform::PeerAccount* account = nullptr;
};

// The reply to a refused request.
struct Refusal : Response {
  // Refused by the access rule: a change from someone not known to be the
  // operator. The server then looks the connection's account up, when it has
  // not yet, and asks again.
  bool by_access_rule = false;
  // Then, the route it was for.
  const Route* route = nullptr;
};

// Without a sender, nobody is judged by account or key: every request that
// passes the other checks is admitted (a server without access control).
std::expected<Admitted, Refusal> Admit(const boost::beast::http::request_header<>& head,
                                       std::span<const Route> routes,
                                       const Sender* sender = nullptr);

}  // namespace corbastrine::agent
