// Who is at either end of a TCP connection on this machine, as the
// operating system's own table of connections tells it. The control server
// asks who made the client's socket before it lets a request change
// anything; the command line asks who holds the server's end before it
// sends the control key or a token, since any account may listen on the
// agent's port while the agent is down. The answers come from the system,
// never from what the other end says.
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
//   // On the client's side, of the connection it made:
//   std::optional<platform::ServerAccount> agent =
//       platform::FindServerAccount(c, {.owners_of = {"/etc/corbastrine"}, .service =
//       "corbastrine"});
//   if (!agent || !agent->expected) ...  // send nothing secret
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
  // The account's number, the same however (and whether) its name was
  // found: "uid 1000"; on Windows its SID, "S-1-5-21-…-1001". What tells
  // two accounts apart.
  std::string id = {};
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

// The accounts a caller takes for the server it means to reach, besides root
// (LocalSystem) and this process's own account, which always count.
struct ExpectedServer {
  // Whoever owns one of these files (the server's settings folder, its key)
  // can steer the server through them anyway. A missing file names nobody.
  std::vector<std::string> owners_of = {};
  // Windows: the installed service whose running process, or whose virtual
  // account (NT SERVICE\<name>), counts. Unused elsewhere.
  std::string service = {};
};

// What the system tells of the process at the server's end of a connection
// that this process made.
struct ServerAccount {
  // For messages: "uid 998 (corbastrine)"; on Windows "S-1-5-80-… (NT SERVICE\corbastrine)".
  std::string name;
  // Root (LocalSystem), this process's own account, or one `ExpectedServer`
  // names.
  bool expected = false;
};

// The account holding `connection`'s server end, looked up by the exact
// address pair; none when the system does not tell: no such connection, its
// socket not yet fully made (it is asked again for a moment), a uid this
// user namespace cannot name, or a process this one may not open (Windows,
// other than the service's own).
std::optional<ServerAccount> FindServerAccount(const TCPConnection& connection,
                                               const ExpectedServer& expected);

}  // namespace corbastrine::platform
