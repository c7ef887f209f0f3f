#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include "internal/httpclient/http_rules.h"
#include "internal/httpclient/name_lookup.h"
#include "internal/text/ascii.h"

namespace corbastrine::httpclient {

namespace {

constexpr std::size_t kMaxAddresses = 16;

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// The address as numeric text; "" for one that cannot be handed on as text
// (an IPv6 address bound to an interface, whose scope text would not survive).
std::string AddressText(const addrinfo& entry) {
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

  bool Ended() CORBASTRINE_EXCLUDES(mu) {
    const base::MutexLock lock(mu);
    return ended;
  }

  const std::string host;
  base::Mutex mu;
  base::CondVar changed;  // ended set
  bool ended CORBASTRINE_GUARDED_BY(mu) = false;
  base::Result<std::vector<std::string>> result CORBASTRINE_GUARDED_BY(mu);
};

base::Result<std::vector<std::string>> NameLookup::Resolve(
    const std::string& host, std::chrono::steady_clock::time_point deadline,
    const std::stop_token& stop) {
  if (stop.stop_requested()) return std::unexpected(Canceled());
  std::shared_ptr<Lookup> lookup;
  {
    const base::MutexLock lock(mu_);
    if (last_ && !last_->Ended()) {
      if (!text::EqualFoldASCII(last_->host, host)) {
        return base::Fail("name lookup for " + last_->host + " still in progress");
      }
      lookup = last_;
    } else {
      lookup = std::make_shared<Lookup>(host);
      try {
        std::thread([lookup] {
          base::Result<std::vector<std::string>> result = LookUp(lookup->host);
          {
            const base::MutexLock lock(lookup->mu);
            lookup->result = std::move(result);
            lookup->ended = true;
          }
          lookup->changed.SignalAll();
        }).detach();
      } catch (const std::system_error& e) {
        return base::Fail(std::string("cannot start the name lookup: ") + e.what());
      }
      last_ = lookup;
    }
  }

  // A stop wakes the wait. The callback takes the mutex, so it cannot slip
  // in between a look at the stop and the wait; it is made before the lock
  // is taken, since a stop already requested runs it at once, right here.
  const std::stop_callback wake(stop, [lookup] {
    const base::MutexLock lock(lookup->mu);
    lookup->changed.SignalAll();
  });
  const base::MutexLock lock(lookup->mu);
  while (!lookup->ended && !stop.stop_requested()) {
    if (!lookup->changed.WaitUntil(lookup->mu, deadline)) break;
  }
  if (stop.stop_requested()) return std::unexpected(Canceled());
  if (!lookup->ended) return std::unexpected(TimedOut());
  return lookup->result;
}

}  // namespace corbastrine::httpclient
