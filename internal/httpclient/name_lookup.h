// Host names looked up with the system's resolver (getaddrinfo, so
// /etc/hosts, nsswitch.conf and resolv.conf apply as for any program), one
// lookup at a time, each on a thread of its own.
//
// getaddrinfo cannot be cancelled: with a name server that never answers it
// returns only once the resolver's settings give up (timeout x attempts x
// servers, a minute or more). A caller that stops waiting (its stop, its
// time limit) therefore leaves the lookup's thread to finish on its own.
// Left at that, a caller retrying every few seconds would pile up one such
// thread per try; here at most one lookup runs at any time for one
// NameLookup, however often callers give up:
//
// - A call for the name whose lookup still runs waits for that same lookup
//   (within the call's own limits) rather than starting another.
// - A call for any other name fails at once ("name lookup for <name> still
//   in progress") until it ends.
//
// Nothing here ever waits for a lookup's thread: destroying a NameLookup
// leaves a running lookup to end by itself, and its thread then frees all it
// holds.
//
// Example:
//   NameLookup lookup;
//   base::Result<std::vector<std::string>> addresses =
//       lookup.Resolve("jobs.example", deadline, stop);  // {"192.0.2.7", "2001:db8::7"}
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/mutex.h"

namespace corbastrine::httpclient {

class NameLookup {
 public:
  NameLookup() = default;
  ~NameLookup() = default;
  NameLookup(const NameLookup&) = delete;
  NameLookup& operator=(const NameLookup&) = delete;

  // The addresses of `host` (IPv4 and IPv6, as numeric text without
  // brackets, in the resolver's order, at most 16), once the lookup has
  // ended. Fails at once when a lookup for another name still runs, or when
  // no thread could be started for it; with kCanceled when `stop` is
  // requested and kTimedOut at `deadline`, whichever comes first, leaving the
  // lookup running.
  [[nodiscard]] base::Result<std::vector<std::string>> Resolve(
      const std::string& host, std::chrono::steady_clock::time_point deadline,
      const std::stop_token& stop) CORBASTRINE_EXCLUDES(mu_);

 private:
  struct Lookup;

  base::Mutex mu_;
  // The last lookup started; it may still be running.
  std::shared_ptr<Lookup> last_ CORBASTRINE_GUARDED_BY(mu_);
};

}  // namespace corbastrine::httpclient
