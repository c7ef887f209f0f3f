// What a listening TCP socket needs that differs by system: the address-use
// option set before it binds, and which failed accepts are worth retrying.
//
// Example:
//   if (auto set = platform::SetListenerAddressUse(acceptor.native_handle()); !set) return set;
//   if (!platform::IsPassingAcceptError(ec.value())) return failure;  // else retry later
#pragma once

#include <cstdint>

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

}  // namespace corbastrine::platform
