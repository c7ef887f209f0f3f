// What a listening TCP socket needs that differs by system: the address-use
// option set before it binds, which failed accepts are worth retrying, and
// the socket a service manager holds for the agent.
//
// Example:
//   if (auto set = platform::SetListenerAddressUse(acceptor.native_handle()); !set) return set;
//   if (!platform::IsPassingAcceptError(ec.value())) return failure;  // else retry later
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace corbastrine::platform {

// Lets a restarted agent bind its address while connections of the previous
// run linger, while binding an address that another socket listens on still
// fails. `native_socket` is the socket's descriptor (a SOCKET on Windows).
// The failure reads "setsockopt: <reason>".
[[nodiscard]] base::Status SetListenerAddressUse(std::uintptr_t native_socket);

// Whether an accept that failed with the system's error `code` (errno; a
// Winsock or Win32 code on Windows) may well succeed when tried again:
// descriptors or memory ran out for a while, a client gave up before it was
// accepted. Any other failure ends serving.
bool IsPassingAcceptError(int code);

// The listening sockets that the service manager passed to this process,
// taken once (later calls find none): systemd's socket activation, with
// which the port stays bound by systemd while the agent restarts, so that
// no other account can take it in between. None when no socket was passed
// (a console run, the tests). On Windows: the sockets the service holds
// for the agent it runs as its child (held_listener.h). Fails when more than
// `most` were passed, closing them all.
[[nodiscard]] base::Result<std::vector<std::uintptr_t>> TakeServiceListeners(std::size_t most);

// Whether `native_socket` is a TCP socket listening on `address` (a numeric
// IPv4 or IPv6 address) and `port`. The failure reads "<what it is instead>".
[[nodiscard]] base::Status CheckListener(std::uintptr_t native_socket, std::string_view address,
                                         std::uint16_t port);

}  // namespace corbastrine::platform
