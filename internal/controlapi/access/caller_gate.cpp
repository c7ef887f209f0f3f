#include "internal/controlapi/access/caller_gate.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/field.hpp>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "internal/controlapi/access/access_rule.h"
#include "internal/controlapi/access/control_key.h"
#include "internal/controlapi/access/page_key.h"
#include "internal/httpserver/admission.h"
#include "internal/httpserver/replies.h"
#include "internal/logging/logger.h"
#include "internal/platform/network/tcp_end.h"

namespace corbastrine::controlapi {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;
using httpserver::RequestHead;
using httpserver::Response;
using httpserver::Route;
using Identifier =
    std::function<std::optional<platform::PeerAccount>(const platform::TCPConnection&)>;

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

// Whether the request carries the control key, in its one Authorization.
bool CarriesKey(const RequestHead& head, std::string_view key) {
  const auto [first, last] = head.equal_range(http::field::authorization);
  return first != last && std::next(first) == last && CarriesControlKey(first->value(), key);
}

// What a browser's change without the page key is told; the page shows its
// own hint for it (ui/app.js).
Response PageKeyRefusal() {
  return httpserver::PlainText(
      403,
      "forbidden: a browser may change the node only from the agent's own page, opened afresh "
      "from the address bar or a bookmark in a browser that keeps it apart from other pages "
      "(Chromium 131 or later); use the command line instead: corbastrine-ctl\n");
}

}  // namespace

// Who sends on one connection, as far as the access rule needed to ask.
class CallerGate::Caller final : public httpserver::Gate::Connection {
 public:
  Caller(CallerGate& gate, const Accepted& accepted)
      : gate_(gate), socket_(accepted.socket), blocking_(accepted.blocking) {}

  asio::awaitable<std::optional<Response>> Admit(const RequestHead& head,
                                                 const Route& route) override {
    const std::string_view method = head.method_string();
    const bool changes = ChangesNode(method, route.effect);
    // A browser sends the operator's connection for any page, the agent's
    // origin's included: only the agent's own page may change the node.
    if (changes && httpserver::FromBrowser(head) && !CarriesPageKey(head, gate_.access_.page_key)) {
      gate_.LogBrowserRefusal(method, route.path);
      co_return PageKeyRefusal();
    }
    const bool key_sent = CarriesKey(head, gate_.access_.control_key);
    // A change without the key needs the connection's account.
    if (changes && !key_sent) co_await LookUpOnce();
    if (!MayServe(method, route.effect, account_ ? &*account_ : nullptr, key_sent)) {
      gate_.LogRefusal(method, route.path, account_ ? account_->name : "unknown");
      co_return httpserver::Forbidden();
    }
    // Whoever holds the key is the operator, whatever account it runs as,
    // and whether or not the system can name that account at all.
    if (key_sent && !keyed_) keyed_ = vouch_ = true;
    if (gate_.held_back_.load(std::memory_order_relaxed)) gate_.FlushHeldBack();
    co_return std::nullopt;
  }

  std::optional<httpserver::Owner> Vouched() override {
    if (!std::exchange(vouch_, false)) return std::nullopt;
    return kKeyHolder;
  }

  // The connection's account, looked up once as for Admit: each account
  // (by its number, never its name) one owner, the operator's favoured; the
  // connections whose account cannot be found (a client already gone; on
  // Windows, a process this one may not open) are one owner together, not
  // favoured, and anonymous. Once a request carried the key, the key's.
  asio::awaitable<std::optional<httpserver::Owner>> FindOwner() override {
    if (keyed_) co_return kKeyHolder;
    co_await LookUpOnce();
    if (!account_) co_return httpserver::Owner{.id = kUnknownOwner, .anonymous = true};
    co_return httpserver::Owner{.id = std::hash<std::string>{}(account_->id) | 1,
                                .favoured = IsOperator(*account_)};
  }

 private:
  // Never the id of a known account, which is odd.
  static constexpr std::uint64_t kUnknownOwner = 0;
  // The connections that carried the key: the operator's, one owner.
  static constexpr httpserver::Owner kKeyHolder{.id = 2, .favoured = true};

  // Looks the connection's account up the first time it is asked for, and
  // never again: Admit and FindOwner share the one answer.
  asio::awaitable<void> LookUpOnce() {
    if (looked_up_) co_return;
    looked_up_ = true;
    account_ = co_await Identify();
  }

  asio::awaitable<std::optional<platform::PeerAccount>> Identify() {
    if (!gate_.access_.identify) co_return std::nullopt;
    ErrorCode local_error, remote_error;
    const tcp::endpoint local = socket_.local_endpoint(local_error);
    const tcp::endpoint remote = socket_.remote_endpoint(remote_error);
    if (local_error || remote_error) co_return std::nullopt;
    std::optional<platform::PeerAccount> account = co_await asio::co_spawn(
        blocking_,
        RunIdentify(gate_.access_.identify,
                    {platform::ToTCPEnd(local), platform::ToTCPEnd(remote)}),
        asio::use_awaitable);
    co_return account;
  }

  CallerGate& gate_;
  const tcp::socket& socket_;
  const asio::any_io_executor blocking_;
  bool looked_up_ = false;
  bool keyed_ = false;                            // a request let on carried the key
  bool vouch_ = false;                            // and Vouched has not said so yet
  std::optional<platform::PeerAccount> account_;  // once looked up, when found
};

CallerGate::CallerGate(AccessControl access)
    : access_(std::move(access)), log_(6, access_.refusal_log_window) {}

std::unique_ptr<httpserver::Gate::Connection> CallerGate::OnConnect(const Accepted& accepted) {
  return std::make_unique<Caller>(*this, accepted);
}

void CallerGate::LogRefusal(std::string_view method, const std::string& path,
                            const std::string& who) {
  const base::MutexLock lock(mu_);
  const logging::LogThrottle::Verdict verdict = log_.Admit(logging::LogThrottle::Clock::now());
  LogHeldBack(verdict.held_back);
  if (verdict.log) {
    logging::Log("http: refused " + std::string(method) + " " + path + " from " + who +
                 ": only the machine's operator, or a request with the control key, may "
                 "change the node");
  }
  held_back_.store(log_.HoldsBack(), std::memory_order_relaxed);
}

void CallerGate::LogBrowserRefusal(std::string_view method, const std::string& path) {
  const base::MutexLock lock(mu_);
  const logging::LogThrottle::Verdict verdict = log_.Admit(logging::LogThrottle::Clock::now());
  LogHeldBack(verdict.held_back);
  if (verdict.log) {
    logging::Log("http: refused " + std::string(method) + " " + path +
                 " from a browser: not from the agent's own page of this run (no valid " +
                 std::string(kPageKeyField) + ")");
  }
  held_back_.store(log_.HoldsBack(), std::memory_order_relaxed);
}

void CallerGate::FlushHeldBack() {
  const base::MutexLock lock(mu_);
  // Nothing yet while the window runs: the count comes once it has ended.
  LogHeldBack(log_.TakeHeldBack(logging::LogThrottle::Clock::now()));
  held_back_.store(log_.HoldsBack(), std::memory_order_relaxed);
}

void CallerGate::LogHeldBack(std::uint64_t held_back) {
  if (held_back == 0) return;
  logging::Log("http: " + std::to_string(held_back) + " more refusals not logged");
}

}  // namespace corbastrine::controlapi
