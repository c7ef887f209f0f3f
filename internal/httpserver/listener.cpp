/*
 * Opens or adopts a listening socket, accepts connections on it, takes a seat at the cap for each
 * and passes socket and seat to the hand-off. Listen or Adopt comes first; then Accept runs, or
 * Retake where Listen left the address out. Accept loops on the acceptor, unless the socket is
 * held in handed_, when a HandedAccept takes the connections and posts them to the strand. The
 * coroutines share the pause timer and the sockets with Close, so all of them belong on the
 * strand.
 */
#include "internal/httpserver/listener.h"

#include <algorithm>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <string_view>
#include <utility>

#include "internal/httpserver/limits/timed_io.h"
#include "internal/logging/logger.h"
#include "internal/platform/network/handed_accept.h"
#include "internal/platform/network/listen_socket.h"

namespace corbastrine::httpserver {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

// Failures in a row pause for 5, 10, 20 and so on to 640 ms, then 1000, as twice 640 is over the
// cap; an accepted connection starts this over.
constexpr std::chrono::milliseconds kFirstAcceptPause{5};
constexpr std::chrono::milliseconds kLastAcceptPause{1000};

// Brackets an address that holds a colon, to set it apart from the port: ::1 with 80 gives
// [::1]:80.
std::string HostPort(std::string_view address, std::uint16_t port) {
  const std::string host = address.find(':') == std::string_view::npos
                               ? std::string(address)
                               : "[" + std::string(address) + "]";
  return host + ":" + std::to_string(port);
}

// Whether opening or binding a socket failed because the system has no
// such address or address family (IPv6 turned off or left out).
bool IsLacking(const ErrorCode& ec) {
  return ec == boost::system::errc::address_family_not_supported ||
         ec == boost::system::errc::address_not_available ||
         ec == boost::system::errc::protocol_not_supported;
}

std::string PauseText(std::chrono::milliseconds pause) {
  if (pause.count() % 1000 == 0) return std::to_string(pause.count() / 1000) + "s";
  return std::to_string(pause.count()) + "ms";
}

}  // namespace

// The header builds acceptor_ and pause_ from strand_, so strand_ must stay declared before them.
Listener::Listener(asio::io_context& ioc, Strand strand, ConnectionCap& cap, HandOff hand_off)
    : ioc_(ioc), cap_(cap), hand_off_(std::move(hand_off)), strand_(std::move(strand)) {}

// Retake calls this again on the same listener, so each failure after the socket is open closes
// it; otherwise the next open would find the acceptor already open.
base::Status Listener::Listen(const std::string& address, std::uint16_t port,
                              bool where_available) {
  address_ = address;
  wanted_port_ = port;
  const std::string context = "listen tcp " + HostPort(address, port) + ": ";
  ErrorCode ec;
  const asio::ip::address ip = asio::ip::make_address(address, ec);
  if (ec) return base::Fail(context + "invalid address");
  const tcp::endpoint endpoint(ip, port);
  if (acceptor_.open(endpoint.protocol(), ec); ec) {
    // No such family at all (a kernel without IPv6): nothing to wait for.
    if (where_available && IsLacking(ec)) return LeftOut(address, port, ec, /*may_return=*/false);
    return base::Fail(context + "socket: " + ec.message());
  }
  if (auto set = platform::SetListenerAddressUse(acceptor_.native_handle()); !set) {
    return Abandon(context + set.error().message);
  }
  if (acceptor_.bind(endpoint, ec); ec) {
    // The address switched off: it may come back.
    if (where_available && IsLacking(ec)) return LeftOut(address, port, ec, /*may_return=*/true);
    return Abandon(context + "bind: " + ec.message());
  }
  if (acceptor_.listen(asio::socket_base::max_listen_connections, ec); ec) {
    return Abandon(context + "listen: " + ec.message());
  }
  // Port 0 lets the system choose, so the port is read back; wanted_port_ keeps the 0 for a later
  // try.
  port_ = acceptor_.local_endpoint(ec).port();
  return base::Ok();
}

base::Status Listener::Adopt(const std::string& address, std::uint16_t port,
                             std::uintptr_t native) {
  address_ = address;
  const std::string context = "listen tcp " + HostPort(address, port) + ": ";
  ErrorCode ec;
  const asio::ip::address ip = asio::ip::make_address(address, ec);
  if (ec) return base::Fail(context + "invalid address");
  if (auto checked = platform::CheckListener(native, address, port); !checked) {
    return base::Fail(context +
                      "the socket passed by the service manager: " + checked.error().message);
  }
  port_ = port;
  if (platform::kAcceptHandedApart) {
    // Accepted apart from the completion port (handed_accept.h), once Accept runs.
    handed_ = native;
    // Accepted connections arrive as bare handles, and assigning one to a socket needs its
    // protocol.
    protocol_ = tcp::endpoint(ip, port).protocol();
    return base::Ok();
  }
  if (acceptor_.assign(tcp::endpoint(ip, port).protocol(),
                       static_cast<tcp::acceptor::native_handle_type>(native), ec);
      ec) {
    return base::Fail(context + "the socket passed by the service manager: " + ec.message());
  }
  port_ = acceptor_.local_endpoint(ec).port();
  return base::Ok();
}

asio::awaitable<base::Status> Listener::Accept() {
  if (handed_) co_return co_await AcceptHanded();
  std::chrono::milliseconds pause{0};
  for (;;) {
    // Each connection on a strand of its own: the I/O threads serve
    // different connections at once, never one connection from two.
    auto [ec, socket] = co_await acceptor_.async_accept(asio::make_strand(ioc_), kAwaitTuple);
    if (!ec) {
      pause = std::chrono::milliseconds{0};
      LogHeldBack(log_.TakeHeldBack(logging::LogThrottle::Clock::now()));
      if (std::optional<ConnectionCap::Seat> seat = cap_.Take()) {
        hand_off_(std::move(socket), std::move(*seat));
      } else {
        socket.close(ec);
      }
      continue;
    }
    const std::string failure =
        "accept tcp " + HostPort(address_, port_) + ": accept: " + ec.message();
    // The number means something only within its category, so an Asio error of another category
    // must not be looked up as a system code.
    const bool passing = ec.category() == boost::system::system_category() &&
                         platform::IsPassingAcceptError(ec.value());
    // Close ends a pending accept with an error, and after a pause it cut short the next accept
    // fails on the closed acceptor; either way the loop ends here.
    if (!acceptor_.is_open() || !passing) co_return base::Fail(failure);
    pause = pause.count() == 0 ? kFirstAcceptPause : std::min(pause * 2, kLastAcceptPause);
    const logging::LogThrottle::Verdict verdict = log_.Admit(logging::LogThrottle::Clock::now());
    LogHeldBack(verdict.held_back);
    if (verdict.log) {
      logging::Log("http: Accept error: " + failure + "; retrying in " + PauseText(pause));
    }
    pause_.expires_after(pause);
    (void)co_await pause_.async_wait(kAwaitTuple);
  }
}

// Empties handed_ as the socket passes to HandedAccept, so that Close does not release it as well.
// The coroutine then only sleeps, while the callback does the work.
asio::awaitable<base::Status> Listener::AcceptHanded() {
  // Each socket accepted on the accepting thread is seated and handed on
  // from the strand, as those the acceptor takes.
  base::Result<std::unique_ptr<platform::HandedAccept>> accepting = platform::HandedAccept::Start(
      *std::exchange(handed_, std::nullopt), [this](std::uintptr_t native) {
        // The callback runs on the accepting thread, while closed_ and the hand-off belong to the
        // strand. The queued work holds this, so the listener must outlive it.
        asio::post(strand_, [this, native] {
          tcp::socket socket(asio::make_strand(ioc_));
          ErrorCode ec;
          if (socket.assign(protocol_, static_cast<tcp::socket::native_handle_type>(native), ec);
              ec) {
            // A failed assign leaves the handle outside the socket object, whose destructor then
            // would not close it.
            platform::ReleaseSocket(native);
            return;
          }
          // Close may have run while this was queued; returning destroys the socket, which closes
          // the connection, as happens too when no seat is left.
          if (closed_) return;
          if (std::optional<ConnectionCap::Seat> seat = cap_.Take()) {
            hand_off_(std::move(socket), std::move(*seat));
          }
        });
      });
  if (!accepting) {
    co_return base::Fail("accept tcp " + HostPort(address_, port_) + ": " +
                         accepting.error().message);
  }
  handed_accept_ = std::move(*accepting);
  // Until Close, which ends the wait and the accepting thread.
  while (!closed_) {
    // This time never comes, so the timer serves as a signal that Close gives by cancelling it.
    pause_.expires_at(asio::steady_timer::time_point::max());
    (void)co_await pause_.async_wait(kAwaitTuple);
  }
  co_return base::Ok();
}

asio::awaitable<base::Status> Listener::Retake() {
  while (!closed_) {
    pause_.expires_after(kRetakePause);
    (void)co_await pause_.async_wait(kAwaitTuple);
    // Without this test, a Close during the pause would be followed by opening the socket again.
    if (closed_) break;
    // Success here also covers an address still lacking, so listening() has to be asked
    // afterwards.
    if (base::Status listened = Listen(address_, wanted_port_, /*where_available=*/true);
        !listened) {
      const logging::LogThrottle::Verdict verdict = log_.Admit(logging::LogThrottle::Clock::now());
      if (verdict.log) logging::Log("http: " + listened.error().message);
      continue;
    }
    if (!listening()) continue;  // still lacking
    left_out_ = false;
    logging::Log("http: listening on " + HostPort(address_, port_) + " now that the system has it");
    co_return co_await Accept();
  }
  co_return base::Ok();
}

// handed_ is still set only if AcceptHanded has not taken the socket, which is then released here.
// Cancelling the timer wakes a sleeping coroutine, and closed_ makes Retake and AcceptHanded leave
// their loops.
void Listener::Close() {
  closed_ = true;
  handed_accept_.reset();
  if (handed_) platform::ReleaseSocket(*std::exchange(handed_, std::nullopt));
  ErrorCode ignored;
  acceptor_.close(ignored);
  pause_.cancel();
}

// Returns Ok though nothing listens; left_out() tells the caller whether Retake is worth running.
// A socket that opened but could not bind is closed, ready for the next try.
base::Status Listener::LeftOut(const std::string& address, std::uint16_t port, const ErrorCode& why,
                               bool may_return) {
  ErrorCode ignored;
  acceptor_.close(ignored);
  left_out_ = may_return;
  // Said once, not at every later try.
  if (std::exchange(said_left_out_, true)) return base::Ok();
  logging::Log("http: not listening on " + HostPort(address, port) + ": " + why.message() +
               " (the system lacks it)");
  return base::Ok();
}

base::Status Listener::Abandon(std::string message) {
  ErrorCode ignored;
  acceptor_.close(ignored);
  return base::Fail(std::move(message));
}

void Listener::LogHeldBack(std::uint64_t held_back) {
  if (held_back == 0) return;
  logging::Log("http: " + std::to_string(held_back) + " more accept errors not logged");
}

}  // namespace corbastrine::httpserver
