// The server's listening socket and its accept loop. Each connection
// accepted takes a seat at the connection cap (connection_cap.h), which may
// evict the connection idle the longest; when every seat is busy the
// newcomer is closed at once, unanswered (answering would mean writing to a
// client that may not read). A seated connection is handed on with its
// socket, on a strand of its own. Accept failures (out of descriptors, most
// often) are retried after a pause that doubles from 5 ms to a second, and
// logged at most six times a minute.
//
// Example:
//   Listener listener(ioc, cap, [](tcp::socket socket, ConnectionCap::Seat seat) { ... });
//   if (auto bound = listener.Listen("127.0.0.1", 0); !bound) return bound;
//   asio::co_spawn(listener.strand(), listener.Accept(), on_end);
//   ...
//   asio::post(listener.strand(), [&] { listener.Close(); });   // Accept then returns
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cstdint>
#include <functional>
#include <string>

#include "internal/base/error.h"
#include "internal/httpserver/limits/connection_cap.h"
#include "internal/logging/log_throttle.h"

namespace corbastrine::httpserver {

class Listener {
 public:
  // Takes each accepted connection, on the accept strand; it must not block.
  using HandOff = std::function<void(boost::asio::ip::tcp::socket, ConnectionCap::Seat)>;
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  Listener(boost::asio::io_context& ioc, ConnectionCap& cap, HandOff hand_off);
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds and listens. The failure reads "listen tcp <address>:<port>: ...".
  [[nodiscard]] base::Status Listen(const std::string& address, std::uint16_t port);
  // Serves `native`, a socket already listening on `address` and `port` that
  // the service manager handed over, once it is known to listen there.
  [[nodiscard]] base::Status Adopt(const std::string& address, std::uint16_t port,
                                   std::uintptr_t native);
  bool listening() const { return acceptor_.is_open(); }
  // The bound port; valid after a successful Listen.
  std::uint16_t Port() const { return port_; }

  // What Accept and Close run on.
  const Strand& strand() const { return strand_; }
  // Accepts until Close or a failure that retrying cannot mend; returns why.
  boost::asio::awaitable<base::Status> Accept();
  // On the strand: closes the listening socket and ends a pause.
  void Close();

 private:
  base::Status Abandon(std::string message);
  static void LogHeldBack(std::uint64_t held_back);

  boost::asio::io_context& ioc_;
  ConnectionCap& cap_;
  const HandOff hand_off_;
  std::string address_;
  std::atomic<std::uint16_t> port_ = 0;
  Strand strand_;
  boost::asio::ip::tcp::acceptor acceptor_{strand_};
  boost::asio::steady_timer pause_{strand_};
  // Accept failures can repeat every few milliseconds while they last.
  logging::LogThrottle log_{6, std::chrono::minutes(1)};  // strand only
};

}  // namespace corbastrine::httpserver
