// Who may change the node, judged per request on its head (admission.h with
// the access rule, access_rule.h). The account behind a connection's client
// end is looked up at most once per connection, and only for its first
// request that only the operator may make and that does not carry the
// control key; the lookup runs on a slow-route thread, so that a slow
// account database never holds up an I/O thread. Refusals by the access
// rule are logged with the account and the path (never a body, never a
// key), at most six lines a minute, then one with the count of the rest.
//
// Example (in a connection's coroutine):
//   CallerGate::Caller caller;                 // one per connection
//   std::expected<Admitted, Refusal> admitted =
//       co_await gate.Admit(head, routes, socket, caller);
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/agent/access_control.h"
#include "internal/agent/admission.h"
#include "internal/agent/http_types.h"
#include "internal/agent/log_throttle.h"
#include "internal/base/mutex.h"
#include "internal/platform/network/peer_account.h"

namespace corbastrine::agent {

class CallerGate {
 public:
  // Who sends on one connection, as far as the access rule asked so far.
  struct Caller {
    bool looked_up = false;
    std::optional<platform::PeerAccount> account;  // once looked up, when found
  };

  // Without `access`, every request that passes admission's other checks is
  // served (servers that only test the transport). Lookups run on `slow`.
  CallerGate(std::optional<AccessControl> access, boost::asio::any_io_executor slow);
  CallerGate(const CallerGate&) = delete;
  CallerGate& operator=(const CallerGate&) = delete;

  // Admits or refuses a request on its head, looking the connection's
  // account up first when the access rule needs it and it is not yet known.
  boost::asio::awaitable<std::expected<Admitted, Refusal>> Admit(
      const boost::beast::http::request_header<>& head, std::span<const Route> routes,
      boost::asio::ip::tcp::socket& socket, Caller& caller);

 private:
  std::expected<Admitted, Refusal> AdmitAs(const boost::beast::http::request_header<>& head,
                                           std::span<const Route> routes,
                                           const Caller& caller) const;
  boost::asio::awaitable<std::optional<platform::PeerAccount>> Identify(
      boost::asio::ip::tcp::socket& socket);
  void LogRefusal(std::string_view method, const std::string& path, const std::string& who)
      EXCLUDES(mu_);
  // Logs how many refusals were held back once their window has ended.
  void FlushHeldBack() EXCLUDES(mu_);
  // The line that counts `held_back` refusals, when there were any.
  static void LogHeldBack(std::uint64_t held_back);

  const std::optional<AccessControl> access_;
  const boost::asio::any_io_executor slow_;
  base::Mutex mu_;
  LogThrottle log_ GUARDED_BY(mu_);
  // Whether refusals were held back and not yet counted in the log: read
  // without the lock on every request, so that a read costs no lock.
  std::atomic<bool> held_back_{false};
};

}  // namespace corbastrine::agent
