// A hardened HTTP/1.1 server on Boost.Beast and Boost.Asio, for a service
// that every local program can reach and any of them may abuse. It knows
// routes, not what they are for: who may use them is its user's gate's to
// say (gate.h).
//
// Two I/O threads serve every connection (a coroutine each on a strand of its
// own, no thread per connection) and run the quick handlers in place; slow
// handlers run on a small pool of their own, so they never stall other
// connections. Its parts: the listener (listener.h) accepts connections
// within the connection cap (limits/connection_cap.h); a session
// (session.h) serves one connection's requests in turn, reading them
// (request_reader.h), admitting them (admission.h, then the gate), having
// them answered (dispatch.h) and writing the replies (reply_writer.h).
//
// As soon as a request's head has arrived, before any of its body is read,
// it is refused or routed (admission.h): 403 "forbidden" when its Host (or an
// absolute-form target's authority) is not a loopback name or it carries an
// Origin whose host is not one (a web page in a browser on this machine can
// reach 127.0.0.1; only local tools may use the server), 400 for HTTP/1.1
// without Host, 301 to the clean path, 404 for unknown paths, 403 for a
// request to a route that may change something that a browser sent from a
// page of another origin (any other port of this machine included); then the gate,
// when there is one, lets the routed request on or gives the reply that
// refuses it, once per request.
//
// No client can make the server hold much: heads, chunk-size lines and
// trailers are capped by the header limit, bodies are kept in memory only for
// routes that read them, and what connections buffer beyond a small
// allowance each (requests on their way in, replies waiting to go out) comes
// out of one budget; a request or reply that would exceed it gets 503. A
// request or reply that stalls or crawls is given up, and the connections
// served at once are capped (see ServerOptions).
//
// Example:
//   HTTPServer server({.port = 0}, {{.path = "/items", .handler = QuickHandler{List}}});
//   if (auto bound = server.Listen(); !bound) return bound;
//   std::uint16_t port = server.Port();
//   return server.Serve();   // until Shutdown() or failure
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/httpserver/gate.h"
#include "internal/httpserver/http_types.h"

namespace corbastrine::httpserver {

// One reply as the server sends it, told to ServerOptions::on_reply.
struct ReplySeen {
  // The path of the route that matched (one of the server's own routes,
  // never the client's text); empty when none did.
  std::string_view route;
  int status = 0;
  // Refused by the gate (gate.h): routed, but not let on to its route.
  bool refused_by_gate = false;
};

struct ServerOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // 0 picks a free port
  // Request body bytes taken at most: kept for a route that reads bodies,
  // dropped for the others. A longer body is cut there and the connection
  // closed after the reply.
  std::size_t body_limit = 1 << 20;
  // Request line and headers together; beyond it the reply is 431. A
  // chunk-size line with its extensions, and a body's trailers together, are
  // held to it as well (400 beyond).
  std::size_t header_limit = 64 * 1024;
  // Bytes that all connections together may hold beyond a small allowance
  // each: heads and kept bodies on their way in, replies waiting to be
  // written. With a gate that names owners, a quarter is kept for favoured
  // owners and no other owner holds more than half the rest
  // (limits/byte_budget.h). A request that would need more gets 503; so
  // does a request whose reply would, in place of that reply.
  std::size_t memory_budget = 16 << 20;
  // A request that has begun, or a reply being written, that moves no byte
  // for this long is given up and its connection closed: otherwise a slow
  // client could hold its buffers for ever. A connection idle between
  // requests has no limit.
  std::chrono::milliseconds stall_limit{30000};
  // A request's line and headers must all arrive within this long of their
  // first byte.
  std::chrono::milliseconds head_time_limit{30000};
  // Once `rate_grace` has passed since a body or a reply began, it must have
  // moved at least `min_rate` bytes a second on average, or it is given up.
  std::size_t min_rate = 1024;
  std::chrono::milliseconds rate_grace{10000};
  // Connections served at once; at the cap a new one evicts the connection
  // idle the longest, or, with none idle, one of the owner that holds the
  // most (see connection_cap.h). 0: from the descriptor limit when the
  // server is built, a quarter of it and at most 4096.
  std::size_t max_connections = 0;
  // Asked of every routed request whether it may go on (gate.h). Without
  // one, every request that passes the server's own checks is served.
  std::shared_ptr<Gate> gate = nullptr;
  // More addresses served on the same port as `address` (the IPv6
  // loopback, "::1"), each where the system has it: one whose address or
  // address family the system lacks is left out, with a line in the log;
  // any other failure (another program listens there) fails Listen.
  std::vector<std::string> more_addresses = {};
  // Sockets already listening on `port` and one of the addresses, handed
  // over by the service manager (platform::TakeServiceListeners): Listen
  // serves each in place of binding one, after checking where it listens;
  // an address with none is bound as without them.
  std::vector<std::uintptr_t> listeners = {};
  // Sent with every reply to a request that a browser sent (an Origin or
  // Fetch Metadata; admission.h, FromBrowser) beside the reply's own: what
  // the server's user tells browsers about its origin.
  std::vector<std::pair<std::string, std::string>> browser_headers = {};
  // Called once for every reply, as the writer begins to send it (with 503
  // when the budget puts that in its place), on an I/O thread: must be
  // quick (counting them).
  std::function<void(const ReplySeen&)> on_reply = nullptr;
};

class HTTPServer {
 public:
  HTTPServer(ServerOptions options, std::vector<Route> routes);
  ~HTTPServer();
  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;

  // Binds and listens on each address, or takes the listeners given in the
  // options.
  [[nodiscard]] base::Status Listen();
  // The bound port; valid after a successful Listen.
  std::uint16_t Port() const;
  // Serves until Shutdown (then succeeds) or a failure (returns it).
  [[nodiscard]] base::Status Serve();
  // Ends Serve from any thread; open connections are closed. Serve returns
  // once the quick handlers running have returned; it does not wait for slow
  // ones.
  void Shutdown();
  // When the I/O threads last ran a liveness probe (at first, when serving
  // began), and a new probe sent to them; none while not serving. Asked at
  // a steady pace, an answer older than the pace means that no I/O thread
  // gets to run handlers. It costs nothing unless asked.
  std::optional<std::chrono::steady_clock::time_point> ProbeIO();
  // Connections seated now (connection_cap.h), and bytes of the memory
  // budget they hold now.
  std::size_t Connections() const;
  // Connections turned away at the connection cap since the server was made.
  std::uint64_t TurnedAway() const;
  std::size_t BudgetInUse() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corbastrine::httpserver
