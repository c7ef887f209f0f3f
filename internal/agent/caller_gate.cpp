/*
 * Judges each request first by what its connection's Caller already holds, and a second time after
 * an account lookup if the access rule refused it. The lookup runs on the slow executor while the
 * connection's coroutine waits. Caller belongs to one connection, whereas the refusal log is
 * shared by all of them and guarded by mu_, with an atomic flag telling the other requests whether
 * a count is waiting to be logged.
 */
#include "internal/agent/caller_gate.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "internal/logging/logger.h"

namespace corbastrine::agent {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;
using Identifier =
    std::function<std::optional<platform::PeerAccount>(const platform::TCPConnection&)>;

// One end of a connection as the system's tables name it: a client of an
// IPv6 socket that reached an IPv4 address shows as IPv4-mapped, and is
// found under IPv4.
platform::TCPEnd End(const tcp::endpoint& endpoint) {
  platform::TCPEnd end{.port = endpoint.port()};
  asio::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), end.address.begin());
  } else {
    end.ipv6 = true;
    const auto bytes = address.to_v6().to_bytes();
    std::copy(bytes.begin(), bytes.end(), end.address.begin());
  }
  return end;
}

// `identify` is a reference into the gate's access_, so the gate must outlive a running lookup;
// the connection is copied into the coroutine's frame.
asio::awaitable<std::optional<platform::PeerAccount>> RunIdentify(const Identifier& identify,
                                                                  platform::TCPConnection c) {
  std::optional<platform::PeerAccount> account;
  try {
    account = identify(c);
  } catch (...) {
    // Nobody known: only the key lets a change in.
  }
  co_return account;
}

}  // namespace

// log_ reads access_, which must stay declared before it. Without access control, a default
// AccessControl supplies the window.
CallerGate::CallerGate(std::optional<AccessControl> access, asio::any_io_executor slow)
    : access_(std::move(access)),
      slow_(std::move(slow)),
      log_(6, access_.value_or(AccessControl{}).refusal_log_window) {}

// `head`, `routes`, `socket` and `caller` are used again after the lookup, so they must stay alive
// and unchanged while this coroutine is suspended.
asio::awaitable<std::expected<Admitted, Refusal>> CallerGate::Admit(
    const boost::beast::http::request_header<>& head, std::span<const Route> routes,
    tcp::socket& socket, Caller& caller) {
  std::expected<Admitted, Refusal> admitted = AdmitAs(head, routes, caller);
  if (!admitted && admitted.error().by_access_rule && !caller.looked_up) {
    // A change without the key: the connection's account is looked up, once
    // for the connection, and the request judged again.
    caller.looked_up = true;
    // looked_up is set before the wait and stays set if nobody is found, so a failed lookup is not
    // repeated. Example: POST /stop without the key is refused at first, then admitted if the
    // account turns out to be root; the next one on this connection passes at once.
    caller.account = co_await Identify(socket);
    admitted = AdmitAs(head, routes, caller);
  }
  if (!admitted && admitted.error().by_access_rule) {
    // The path logged is the route's own, not the target the client sent.
    LogRefusal(head.method_string(), admitted.error().route->path,
               caller.account ? caller.account->name : "unknown");
  } else if (held_back_.load(std::memory_order_relaxed)) {
    // No timer writes the count; a later request brings it out. A stale relaxed read merely leaves
    // that to another request, since the count itself is read under mu_.
    FlushHeldBack();
  }
  co_return admitted;
}

std::expected<Admitted, Refusal> CallerGate::AdmitAs(
    const boost::beast::http::request_header<>& head, std::span<const Route> routes,
    const Caller& caller) const {
  // Qualified because the member Admit hides the free function.
  if (!access_) return agent::Admit(head, routes);
  // The sender only borrows the key and the account, for the length of this call.
  const Sender sender{.control_key = access_->control_key,
                      .account = caller.account ? &*caller.account : nullptr};
  return agent::Admit(head, routes, &sender);
}

// Yields nothing when there is no identifier or the socket can no longer name both its ends; a
// change then needs the control key.
asio::awaitable<std::optional<platform::PeerAccount>> CallerGate::Identify(tcp::socket& socket) {
  if (!access_ || !access_->identify) co_return std::nullopt;
  ErrorCode local_error, remote_error;
  const tcp::endpoint local = socket.local_endpoint(local_error);
  const tcp::endpoint remote = socket.remote_endpoint(remote_error);
  if (local_error || remote_error) co_return std::nullopt;
  std::optional<platform::PeerAccount> account = co_await asio::co_spawn(
      slow_, RunIdentify(access_->identify, {End(local), End(remote)}), asio::use_awaitable);
  co_return account;
}

void CallerGate::LogRefusal(std::string_view method, const std::string& path,
                            const std::string& who) {
  const base::MutexLock lock(mu_);
  const LogThrottle::Verdict verdict = log_.Admit(LogThrottle::Clock::now());
  // Held-back refusals came before this one, so their count is logged first.
  LogHeldBack(verdict.held_back);
  if (verdict.log) {
    logging::Log("http: refused " + std::string(method) + " " + path + " from " + who +
                 ": only the machine's operator, or a request with the control key, may "
                 "change the node");
  }
  held_back_.store(log_.HoldsBack(), std::memory_order_relaxed);
}

// Two requests may both see the flag set; the lock lets one take the count, and the other finds 0
// and logs nothing.
void CallerGate::FlushHeldBack() {
  const base::MutexLock lock(mu_);
  // Nothing yet while the window runs: the count comes once it has ended.
  LogHeldBack(log_.TakeHeldBack(LogThrottle::Clock::now()));
  held_back_.store(log_.HoldsBack(), std::memory_order_relaxed);
}

void CallerGate::LogHeldBack(std::uint64_t held_back) {
  if (held_back == 0) return;
  logging::Log("http: " + std::to_string(held_back) + " more refusals not logged");
}

}  // namespace corbastrine::agent
