// The one question the server asks its user of a request: may it go on?
// The server checks a request's head itself (framing, Host and Origin, the
// path) and finds its route; then, before a byte of its body is read, it
// asks the gate its user gave it, once per request, whether the request may
// reach that route. The gate knows what the server does not: who may do
// what, and what a route's Effect means for it.
//
// A gate keeps what it learns of one connection (who is at the other end,
// looked up once) in a Gate::Connection of its own making, made when the
// connection is accepted and dropped when it ends. It may also name the
// connection's owner, an id the server only compares, so that no one owner
// can take all of the server's connections or bytes (FindOwner).
//
// Example:
//   class OpenGate final : public Gate {
//     class Open final : public Connection {
//       boost::asio::awaitable<std::optional<Response>> Admit(const RequestHead&,
//                                                             const Route&) override {
//         co_return std::nullopt;   // every request goes on
//       }
//     };
//     std::unique_ptr<Connection> OnConnect(const Accepted&) override {
//       return std::make_unique<Open>();
//     }
//   };
//   HTTPServer server({.gate = std::make_shared<OpenGate>()}, routes);
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <memory>
#include <optional>

#include "internal/httpserver/http_types.h"
#include "internal/httpserver/owner.h"

namespace corbastrine::httpserver {

// A request's line and header fields, as read before its body.
using RequestHead = boost::beast::http::request_header<>;

class Gate {
 public:
  // What the gate knows of one connection, from its accept to its end.
  class Connection {
   public:
    virtual ~Connection() = default;
    // Whether the request that `head` begins may go on to `route`, one of
    // the server's routes: nullopt lets it, a reply refuses it and is sent
    // in its place. Asked once for each request that passed the server's
    // own checks, on the connection's strand, never for two requests of a
    // connection at once. It may suspend, but must take work that blocks
    // to Accepted::blocking: an I/O thread serves other connections too.
    virtual boost::asio::awaitable<std::optional<Response>> Admit(const RequestHead& head,
                                                                  const Route& route) = 0;
    // Who holds the connection, for the shares of the server's connections
    // and bytes (owner.h): asked at most once a connection, and only
    // when a limit needs it (near the connection cap, or the first time the
    // connection draws on the byte budget). nullopt, as by default: the gate
    // names no owners, and the connection shares with all the others. Like
    // Admit, it takes work that blocks to Accepted::blocking.
    virtual boost::asio::awaitable<std::optional<Owner>> FindOwner() { co_return std::nullopt; }
    // The owner the connection counts as from now on, when a request that
    // Admit just let on showed the gate that it is a favoured one's (it
    // carried the user's credential), whatever FindOwner said; nullopt, as
    // by default, when nothing changed. Asked after each request Admit lets
    // on, on the connection's strand; it must not block. A connection that
    // waits over the connection cap is let read its first request for this.
    virtual std::optional<Owner> Vouched() { return std::nullopt; }
  };

  // What the server tells the gate of a connection it accepted.
  struct Accepted {
    // The connection's socket, for its two ends; it outlives the
    // Connection made for it.
    const boost::asio::ip::tcp::socket& socket;
    // Where work that may block (a look into the system's tables) runs, off
    // the I/O threads.
    boost::asio::any_io_executor blocking;
  };

  virtual ~Gate() = default;
  // Called once for each connection accepted, before any of its requests is
  // read, from either I/O thread; it must not block.
  virtual std::unique_ptr<Connection> OnConnect(const Accepted& accepted) = 0;
};

}  // namespace corbastrine::httpserver
