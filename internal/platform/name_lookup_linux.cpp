/*
 * Resolves host names with the blocking getaddrinfo on a detached thread, so that a caller can
 * give up at its deadline or on a stop request while the system call runs on. Resolve keeps the
 * latest Lookup in last_ and starts another only once that one has ended: until then a call for
 * the same host joins it and a call for a different host fails at once. The thread hands over its
 * result under the Lookup's own mutex. Where both locks are held, mutex_ is taken first; the wait
 * itself holds only the Lookup's.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "internal/platform/http_rules.h"
#include "internal/platform/name_lookup.h"
#include "internal/text/ascii.h"

namespace corbastrine::platform {

namespace {

constexpr std::size_t kMaxAddresses = 16;

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// The address as numeric text; "" for one that cannot be handed on as text
// (an IPv6 address bound to an interface, whose scope text would not survive).
std::string AddressText(const addrinfo& entry) {
  // Zeroed, so an entry of any other family comes out as "" and is skipped by LookUp.
  char text[INET6_ADDRSTRLEN] = {};
  if (entry.ai_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry.ai_addr);
    if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) == nullptr) return "";
  } else if (entry.ai_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry.ai_addr);
    if (v6->sin6_scope_id != 0) return "";
    if (::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) == nullptr) return "";
  }
  return text;
}

// The blocking lookup itself, run on the lookup's own thread.
base::Result<std::vector<std::string>> LookUp(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo lists an address once for each type it supports.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &raw);
  const std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
  if (rc != 0) {
    const std::string why = rc == EAI_SYSTEM
                                ? std::error_code(errno, std::generic_category()).message()
                                : ::gai_strerror(rc);
    return base::Fail("could not resolve host " + host + ": " + why);
  }
  std::vector<std::string> addresses;
  for (const addrinfo* entry = list.get(); entry != nullptr && addresses.size() < kMaxAddresses;
       entry = entry->ai_next) {
    std::string text = AddressText(*entry);
    if (!text.empty() && std::ranges::find(addresses, text) == addresses.end()) {
      addresses.push_back(std::move(text));
    }
  }
  if (addresses.empty()) return base::Fail("could not resolve host " + host + ": no address");
  return addresses;
}

}  // namespace

// One lookup, shared by its thread and whoever waits for it, so that either
// may go first.
struct NameLookup::Lookup {
  explicit Lookup(std::string name) : host(std::move(name)) {}

  bool Ended() EXCLUDES(mutex) {
    const base::MutexLock lock(mutex);
    return ended;
  }

  const std::string host;
  base::Mutex mutex;
  std::condition_variable_any changed;  // ended set
  bool ended GUARDED_BY(mutex) = false;
  base::Result<std::vector<std::string>> result GUARDED_BY(mutex);
};

base::Result<std::vector<std::string>> NameLookup::Resolve(
    const std::string& host, std::chrono::steady_clock::time_point deadline,
    const std::stop_token& stop) {
  if (stop.stop_requested()) return std::unexpected(Canceled());
  std::shared_ptr<Lookup> lookup;
  {
    const base::MutexLock lock(mutex_);
    // An ended lookup is not a cache: the next call asks the system again, even for the same host.
    if (last_ && !last_->Ended()) {
      if (!text::EqualFoldASCII(last_->host, host)) {
        return base::Fail("name lookup for " + last_->host + " still in progress");
      }
      lookup = last_;
    } else {
      lookup = std::make_shared<Lookup>(host);
      try {
        // The thread's own shared_ptr keeps the Lookup alive after every waiter has left.
        std::thread([lookup] {
          base::Result<std::vector<std::string>> result = LookUp(lookup->host);
          {
            const base::MutexLock lock(lookup->mutex);
            lookup->result = std::move(result);
            lookup->ended = true;
          }
          lookup->changed.notify_all();
        }).detach();
      } catch (const std::system_error& e) {
        return base::Fail(std::string("cannot start the name lookup: ") + e.what());
      }
      // Set only once the thread has started; a Lookup without one would never end and would block
      // later calls.
      last_ = lookup;
    }
  }

  base::MutexLock lock(lookup->mutex);
  // (The predicate runs with the lock held, which the analysis cannot see.)
  lookup->changed.wait_until(lock, stop, deadline,
                             [&]() NO_THREAD_SAFETY_ANALYSIS { return lookup->ended; });
  if (stop.stop_requested()) return std::unexpected(Canceled());
  // A result that arrives right at the deadline still counts. After a timeout the lookup stays in
  // last_, so a retry for the same host can pick it up.
  if (!lookup->ended) return base::Fail(std::string(kTimedOut));
  // Copied, not moved out, since other callers may be waiting for the same result.
  return lookup->result;
}

}  // namespace corbastrine::platform
