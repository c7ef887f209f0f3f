// The control server's gate (httpserver/gate.h): who may change the node,
// judged once per request on its head by the access rule (access_rule.h).
// The account behind a connection's client end is looked up at most once
// per connection, and only for its first request that only the operator may
// make and that does not carry the control key; the lookup runs off the I/O
// threads, so that a slow account database never holds one up. Refusals are
// logged with the account and the path (never a body, never a key), at most
// six lines a minute, then one with the count of the rest.
//
// It names each connection's owner for the server's shares by the
// account's number, the operator's accounts favoured; a connection one of
// whose requests let on carried the key is the operator's from then on,
// whatever its account, and the gate vouches for it (Gate::Vouched), so
// that the operator is favoured where the system names no caller too.
//
// Example:
//   auto gate = std::make_shared<CallerGate>(
//       AccessControl{.control_key = key, .identify = platform::FindPeerAccount});
//   HTTPServer server({.gate = gate}, routes);
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/mutex.h"
#include "internal/controlapi/access/access_control.h"
#include "internal/httpserver/gate.h"
#include "internal/logging/log_throttle.h"

namespace corbastrine::controlapi {

class CallerGate final : public httpserver::Gate {
 public:
  explicit CallerGate(AccessControl access);
  CallerGate(const CallerGate&) = delete;
  CallerGate& operator=(const CallerGate&) = delete;

  // httpserver::Gate
  std::unique_ptr<Connection> OnConnect(const Accepted& accepted) override;

 private:
  class Caller;

  void LogRefusal(std::string_view method, const std::string& path, const std::string& who)
      CORBASTRINE_EXCLUDES(mu_);
  // A browser's change without the page key (page_key.h).
  void LogBrowserRefusal(std::string_view method, const std::string& path)
      CORBASTRINE_EXCLUDES(mu_);
  // Logs how many refusals were held back once their window has ended; a
  // read costs no lock while none are.
  void FlushHeldBack() CORBASTRINE_EXCLUDES(mu_);
  // The line that counts `held_back` refusals, when there were any.
  static void LogHeldBack(std::uint64_t held_back);

  const AccessControl access_;
  base::Mutex mu_;
  logging::LogThrottle log_ CORBASTRINE_GUARDED_BY(mu_);
  // Whether refusals were held back and not yet counted in the log: read
  // without the lock on every request, so that a read costs no lock.
  std::atomic<bool> held_back_{false};
};

}  // namespace corbastrine::controlapi
