// One of the server's listening sockets and its accept loop. Each
// connection accepted takes a seat at the connection cap (connection_cap.h),
// which may evict the connection idle the longest or have it wait over the
// cap; when no place is left the newcomer is closed at once, unanswered
// (answering would mean writing to a client that may not read). A seated connection is handed on
// with its socket, on a strand of its own. Accept failures (out of descriptors, most often) are
// retried after a pause that doubles from 5 ms to a second, and logged at most six times a minute.
//
// Example:
//   Listener listener(ioc, strand, cap, [](tcp::socket socket, ConnectionCap::Seat seat) { ... });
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
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/httpserver/limits/connection_cap.h"
#include "internal/logging/log_throttle.h"
#include "internal/platform/network/handed_accept.h"

namespace corbastrine::httpserver {

class Listener {
 public:
  // Takes each accepted connection, on the accept strand; it must not block.
  using HandOff = std::function<void(boost::asio::ip::tcp::socket, ConnectionCap::Seat)>;
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  // Accepts on `strand`, which the server's listeners may share.
  Listener(boost::asio::io_context& ioc, Strand strand, ConnectionCap& cap, HandOff hand_off);
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds and listens. The failure reads "listen tcp <address>:<port>: ...".
  // `where_available`: a system that lacks the address or its family (no
  // IPv6) is no failure; the listener then does not listen, says so in the
  // log, and waits to take the address (Retake).
  [[nodiscard]] base::Status Listen(const std::string& address, std::uint16_t port,
                                    bool where_available = false);
  // Serves `native`, a socket already listening on `address` and `port` that
  // the service manager handed over, once it is known to listen there.
  [[nodiscard]] base::Status Adopt(const std::string& address, std::uint16_t port,
                                   std::uintptr_t native);
  bool listening() const { return acceptor_.is_open() || handed_.has_value(); }
  // Whether Listen found the address lacking, though not its family, so
  // that Retake may take it later.
  bool left_out() const { return left_out_; }
  // The bound port; valid after a successful Listen.
  std::uint16_t Port() const { return port_; }

  // What Accept and Close run on.
  const Strand& strand() const { return strand_; }
  // Accepts until Close or a failure that retrying cannot mend; returns why.
  boost::asio::awaitable<base::Status> Accept();
  // For a listener left out: tries to listen again every kRetakePause,
  // until the system has the address (IPv6 turned back on) or Close, then
  // accepts as Accept does; so that no other account can bind the address
  // on the port meanwhile for longer than that. A try that fails otherwise
  // (another socket has it) is logged, at most six times a minute, and
  // tried again as well.
  boost::asio::awaitable<base::Status> Retake();
  static constexpr std::chrono::milliseconds kRetakePause{200};
  // On the strand: closes the listening socket and ends a pause.
  void Close();

 private:
  // Accept for a socket handed over where it is accepted on apart
  // (platform/network/handed_accept.h).
  boost::asio::awaitable<base::Status> AcceptHanded();
  base::Status Abandon(std::string message);
  // Logs that the listener does not listen, the system lacking `address`.
  // `may_return`: the system has the family, not the address, yet.
  base::Status LeftOut(const std::string& address, std::uint16_t port,
                       const boost::system::error_code& why, bool may_return);
  static void LogHeldBack(std::uint64_t held_back);

  boost::asio::io_context& ioc_;
  ConnectionCap& cap_;
  const HandOff hand_off_;
  std::string address_;
  std::uint16_t wanted_port_ = 0;  // as Listen was given it
  bool left_out_ = false;
  bool said_left_out_ = false;
  bool closed_ = false;  // strand only
  std::atomic<std::uint16_t> port_ = 0;
  // A handed socket until AcceptHanded takes it; then its accepting.
  std::optional<std::uintptr_t> handed_;
  boost::asio::ip::tcp protocol_ = boost::asio::ip::tcp::v4();
  std::unique_ptr<platform::HandedAccept> handed_accept_;  // strand only
  Strand strand_;
  boost::asio::ip::tcp::acceptor acceptor_{strand_};
  boost::asio::steady_timer pause_{strand_};
  // Accept failures can repeat every few milliseconds while they last.
  logging::LogThrottle log_{6, std::chrono::minutes(1)};  // strand only
};

}  // namespace corbastrine::httpserver
