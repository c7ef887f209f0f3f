// Who is at the client's end of a TCP connection on this machine: the
// account that made the client's socket, as the operating system's own
// table of connections tells it. The control server asks this of a
// connection before it lets a request change anything, so the answer must
// come from the system, never from what the client says.
//
// Linux: the exact lookup of NETLINK_SOCK_DIAG (inet_diag, no privilege
// needed) gives the uid of the client's socket; the account databases (NSS)
// then tell whether that account belongs to this process's primary group.
// Windows: the system's TCP tables (GetExtendedTcpTable) give the process
// that owns the client's end, and that process's token gives its account,
// its groups and whether it is elevated, where this process may open it.
//
// Example:
//   const platform::TCPConnection c{.server = {...127.0.0.1:18181}, .client = {...}};
//   if (std::optional<platform::PeerAccount> who = platform::FindPeerAccount(c)) ...
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace corbastrine::platform {

// One end of a TCP connection.
struct TCPEnd {
  bool ipv6 = false;
  // Network order; an IPv4 address fills the first four bytes.
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;
};

// A connection accepted by this process: its own end and the client's.
struct TCPConnection {
  TCPEnd server;
  TCPEnd client;
};

// What the system tells of the account behind the client's end, measured
// against this process's own account.
struct PeerAccount {
  // For the log: "uid 1000 (alice)"; on Windows "S-1-5-21-…-1001 (HOST\alice)".
  std::string name;
  // The same account as this process (its effective uid; its token's user).
  bool own = false;
  // root; LocalSystem.
  bool superuser = false;
  // Linux: a member of this process's effective primary group, as its
  // primary group or in the group's member list.
  bool in_own_group = false;
  // Windows: a token that is elevated and has the Administrators group
  // enabled (an administrator's "Run as administrator" prompt).
  bool elevated_administrator = false;
};

// The account behind `connection`'s client end; none when the system does
// not tell: the client's socket is gone (closed, in TIME_WAIT), no such
// connection exists, or its process may not be opened (Windows). It may
// wait on the account databases or the system's tables, so it is called
// where waiting holds up no other client.
std::optional<PeerAccount> FindPeerAccount(const TCPConnection& connection);

}  // namespace corbastrine::platform
