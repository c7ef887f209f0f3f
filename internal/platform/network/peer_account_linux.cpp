// Linux: either end's socket is looked up by its exact address pair with
// NETLINK_SOCK_DIAG, which any process may ask about any socket of its
// network namespace; the reply carries the uid that created the socket (for
// a socket a server accepted, the uid that made its listening socket),
// mapped into this process's user namespace.
//
// The group check reads the account databases (NSS), which may be slow
// (LDAP, a directory daemon), so what it finds for a uid is kept for a few
// seconds: a client that sends many refused changes costs one lookup per
// account in that time, not one per connection.
#include <grp.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "internal/base/mutex.h"
#include "internal/platform/native/posix_fd.h"
#include "internal/platform/network/peer_account.h"

namespace corbastrine::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long what the account databases said of a uid is trusted, and for how
// many uids at most. A user added to the group is let in within this time.
constexpr Clock::duration kRemembered = std::chrono::seconds(5);
constexpr std::size_t kRememberedAccounts = 64;
// The buffers that getpwuid_r and getgrgid_r fill grow up to this size (a
// group with thousands of members); an entry beyond it counts as not found.
constexpr std::size_t kEntryLimit = 1 << 20;
// The kernel reports a uid that has no mapping in this process's user
// namespace as the overflow uid (65534 unless changed): it could stand for
// any account, so it tells nothing.
constexpr uid_t kOverflowUID = 65534;
// A connection this process has just made is fully open at the server's end
// within microseconds on one machine; past this, nobody is taken to hold it.
constexpr int kHalfOpenAttempts = 50;
constexpr std::chrono::milliseconds kHalfOpenPause{2};

bool IsConnectedState(unsigned state) {
  switch (state) {
    case TCP_ESTABLISHED:
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
    case TCP_CLOSE_WAIT:
    case TCP_LAST_ACK:
    case TCP_CLOSING:
      return true;
    default:
      return false;
  }
}

void Fill(__be32 (&out)[4], const TCPEnd& end) {
  std::memcpy(out, end.address.data(), end.ipv6 ? 16 : 4);
}

bool Same(const __be32 (&got)[4], const TCPEnd& end) {
  return std::memcmp(got, end.address.data(), end.ipv6 ? 16 : 4) == 0;
}

// What the exact lookup found of the socket whose own end is `local` and
// whose other end is `remote`.
struct FoundSocket {
  unsigned state = 0;
  bool held = false;  // a process holds it (it has an inode)
  uid_t uid = 0;
};

std::optional<FoundSocket> LookUpSocket(const TCPEnd& local, const TCPEnd& remote) {
  if (local.ipv6 != remote.ipv6) return std::nullopt;

  const UniqueFD fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // No NLM_F_DUMP: the exact lookup of one socket, which needs no privilege.
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.request.sdiag_family = local.ipv6 ? AF_INET6 : AF_INET;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = ~0U;
  // The socket's own end is the source, the other the destination.
  ask.request.id.idiag_sport = htons(local.port);
  ask.request.id.idiag_dport = htons(remote.port);
  Fill(ask.request.id.idiag_src, local);
  Fill(ask.request.id.idiag_dst, remote);
  ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &ask, sizeof ask, 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof ask)) {
    return std::nullopt;
  }

  alignas(nlmsghdr) char reply[8192];
  ssize_t got = 0;
  do {
    got = ::recv(fd.get(), reply, sizeof reply, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::nullopt;
  const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
  // One message answers an exact lookup: the socket, or an error (ENOENT).
  if (!NLMSG_OK(header, static_cast<unsigned>(got)) || header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return std::nullopt;
  }
  const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
  // The lookup falls back to a socket listening on the local address and
  // port when the socket asked for is gone: only this very address pair is
  // the one asked for.
  if (found->idiag_family != ask.request.sdiag_family ||
      found->id.idiag_sport != ask.request.id.idiag_sport ||
      found->id.idiag_dport != ask.request.id.idiag_dport || !Same(found->id.idiag_src, local) ||
      !Same(found->id.idiag_dst, remote)) {
    return std::nullopt;
  }
  return FoundSocket{.state = found->idiag_state,
                     .held = found->idiag_inode != 0,
                     .uid = static_cast<uid_t>(found->idiag_uid)};
}

// The uid that made the client's socket of `connection`; none when the
// system does not know one.
std::optional<uid_t> ClientSocketUID(const TCPConnection& connection) {
  const std::optional<FoundSocket> found = LookUpSocket(connection.client, connection.server);
  // Sockets in TIME_WAIT report uid 0, and a socket no process holds any
  // more is no client: only a connected socket a process still holds is.
  if (!found || !IsConnectedState(found->state) || !found->held) return std::nullopt;
  if (found->uid == kOverflowUID) return std::nullopt;
  return found->uid;
}

// The uid of the server's socket of `connection` (made by this process).
// It may not have been accepted yet, and so have no inode: it carries the
// uid of its listening socket all the same. One still half-open (the
// server's kernel has not yet seen the last packet of the handshake)
// reports uid 0 whoever listens, so it is asked again for a moment.
std::optional<uid_t> ServerSocketUID(const TCPConnection& connection) {
  for (int attempt = 0; attempt < kHalfOpenAttempts; ++attempt) {
    const std::optional<FoundSocket> found = LookUpSocket(connection.server, connection.client);
    if (!found) return std::nullopt;
    if (IsConnectedState(found->state)) return found->uid;
    if (found->state != TCP_SYN_RECV) return std::nullopt;
    std::this_thread::sleep_for(kHalfOpenPause);
  }
  return std::nullopt;
}

// The uid that owns `path`; none when it cannot be seen.
std::optional<uid_t> OwnerOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info.st_uid;
}

// Calls `lookup(buffer, size)` (a getpwuid_r or getgrgid_r) with a buffer
// that grows while it is too small.
template <class Lookup>
bool WithGrowingBuffer(Lookup lookup) {
  std::vector<char> buffer(16384);
  for (;;) {
    const int err = lookup(buffer.data(), buffer.size());
    if (err != ERANGE) return err == 0;
    if (buffer.size() >= kEntryLimit) return false;
    buffer.resize(buffer.size() * 2);
  }
}

// " (alice)" for a uid the account databases name, else nothing.
std::string NameOf(uid_t uid) {
  std::string name;
  WithGrowingBuffer([&](char* buffer, std::size_t size) {
    passwd entry{};
    passwd* result = nullptr;
    const int err = ::getpwuid_r(uid, &entry, buffer, size, &result);
    if (err == 0 && result != nullptr) name = " (" + std::string(entry.pw_name) + ")";
    return err;
  });
  return name;
}

struct Membership {
  std::string name;
  bool in_group = false;
  Clock::time_point looked_up;
};

// Asks the account databases for the name of `uid` and whether it is in
// the group `gid`: as its primary group, or in the group's member list.
Membership LookUpMembership(uid_t uid, gid_t gid) {
  Membership found{.name = "uid " + std::to_string(uid), .looked_up = Clock::now()};
  std::string user;
  WithGrowingBuffer([&](char* buffer, std::size_t size) {
    passwd entry{};
    passwd* result = nullptr;
    const int err = ::getpwuid_r(uid, &entry, buffer, size, &result);
    if (err == 0 && result != nullptr) {
      user = entry.pw_name;
      found.in_group = entry.pw_gid == gid;
    }
    return err;
  });
  if (user.empty()) return found;
  found.name += " (" + user + ")";
  if (found.in_group) return found;
  WithGrowingBuffer([&](char* buffer, std::size_t size) {
    group entry{};
    group* result = nullptr;
    const int err = ::getgrgid_r(gid, &entry, buffer, size, &result);
    if (err == 0 && result != nullptr) {
      for (char** member = entry.gr_mem; *member != nullptr; ++member) {
        if (user == *member) found.in_group = true;
      }
    }
    return err;
  });
  return found;
}

class MembershipCache {
 public:
  Membership Find(uid_t uid, gid_t gid) {
    const Clock::time_point now = Clock::now();
    {
      const base::MutexLock lock(mu_);
      const auto known = entries_.find(uid);
      if (known != entries_.end() && now - known->second.looked_up < kRemembered) {
        return known->second;
      }
    }
    // Outside the lock: a slow database holds up only this lookup.
    Membership found = LookUpMembership(uid, gid);
    const base::MutexLock lock(mu_);
    if (entries_.size() >= kRememberedAccounts) {
      std::erase_if(entries_,
                    [now](const auto& e) { return now - e.second.looked_up >= kRemembered; });
      if (entries_.size() >= kRememberedAccounts) entries_.clear();
    }
    entries_.insert_or_assign(uid, found);
    return found;
  }

 private:
  base::Mutex mu_;
  std::unordered_map<uid_t, Membership> entries_ CORBASTRINE_GUARDED_BY(mu_);
};

}  // namespace

std::optional<PeerAccount> FindPeerAccount(const TCPConnection& connection) {
  const std::optional<uid_t> uid = ClientSocketUID(connection);
  if (!uid) return std::nullopt;
  const std::string number = "uid " + std::to_string(*uid);
  PeerAccount account{
      .id = number, .name = number, .own = *uid == ::geteuid(), .superuser = *uid == 0};
  // Root and the agent's own account need no database: they are let in as
  // they are.
  if (account.own || account.superuser) return account;
  static MembershipCache cache;
  Membership membership = cache.Find(*uid, ::getegid());
  account.name = std::move(membership.name);
  account.in_own_group = membership.in_group;
  return account;
}

std::optional<ServerAccount> FindServerAccount(const TCPConnection& connection,
                                               const ExpectedServer& expected) {
  const std::optional<uid_t> uid = ServerSocketUID(connection);
  if (!uid) return std::nullopt;
  // The overflow uid stands for any account this user namespace cannot
  // name, and so does a file owner shown as it: it matches nobody.
  bool known = *uid == 0 || *uid == ::geteuid();
  for (const std::string& path : expected.owners_of) {
    if (known) break;
    known = OwnerOf(path) == uid;
  }
  return ServerAccount{.name = "uid " + std::to_string(*uid) + NameOf(*uid),
                       .expected = known && *uid != kOverflowUID};
}

}  // namespace corbastrine::platform
