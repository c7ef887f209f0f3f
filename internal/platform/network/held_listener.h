// Windows: the listening sockets that the service holds for the agent it
// runs as its child, so that the port stays bound while the agent restarts
// (on Linux systemd's socket unit does the same). Each agent gets its own
// duplicates (WSADuplicateSocket, the way Winsock hands a socket to another
// process), written to a pipe that it inherits and that the environment
// names (kHeldListenersVariable); it takes them with TakeServiceListeners.
//
// Example:
//   base::Result<std::optional<std::uintptr_t>> held = platform::HoldListener("::1", 18181, true);
//   if (!held) return held.error();  // "listen tcp [::1]:18181: bind: ..."
//   if (*held) sockets.push_back(**held);  // nothing when the system lacks IPv6
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace corbastrine::platform {

// The handle value, in decimal, of the read end of the pipe that holds the
// sockets' WSAPROTOCOL_INFOW records, one after the other up to its end.
inline constexpr const char* kHeldListenersVariable = "VELTA_CORBASTRINE_LISTENERS";

// A TCP socket bound for exclusive use to `address` (numeric) and `port`
// and listening, which no child process inherits. `where_available`: nothing,
// no failure, when the system lacks the address or its family. The failure
// reads "listen tcp <address>:<port>: <step>: <reason>". Needs Winsock
// started (WSAStartup).
[[nodiscard]] base::Result<std::optional<std::uintptr_t>> HoldListener(const std::string& address,
                                                                       std::uint16_t port,
                                                                       bool where_available);

// A socket from HoldListener is closed with ReleaseSocket (handed_accept.h).

// Writes a duplicate of each of `sockets` for the process `process_id`
// (started suspended, so that it reads none before they are all there) to
// `pipe`, the write end of the pipe it reads them from. The failure reads
// "<step>: <reason>".
[[nodiscard]] base::Status PassListeners(const std::vector<std::uintptr_t>& sockets,
                                         unsigned long process_id, void* pipe);

}  // namespace corbastrine::platform
