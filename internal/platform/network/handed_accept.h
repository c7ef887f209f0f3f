// Accepting on a listening socket that another process handed over, apart
// from the I/O completion port. Windows ties a socket to one completion port
// for good, and a handed socket is the one the holder keeps for every agent
// it runs: the agent that asio tied to it may have died, so the next one
// waits for connections with an event instead, on a thread of its own, and
// only the sockets it accepts, new each, go to the completion port.
// Elsewhere handed sockets are served as any other (kAcceptHandedApart).
//
// Example:
//   auto accepting = platform::HandedAccept::Start(native, [](std::uintptr_t s) { ... });
//   accepting->reset();  // stops and joins; the handed socket is closed
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "internal/base/error.h"

namespace corbastrine::platform {

#ifdef _WIN32
inline constexpr bool kAcceptHandedApart = true;
#else
inline constexpr bool kAcceptHandedApart = false;
#endif

// Closes a socket of the system's own (a SOCKET on Windows, a descriptor
// elsewhere).
void ReleaseSocket(std::uintptr_t native_socket);

class HandedAccept {
 public:
  // Takes each accepted socket (blocking, tied to no event), on the
  // accepting thread; it must not block.
  using Accepted = std::function<void(std::uintptr_t native_socket)>;

  // Accepts on `listener` until the object goes; takes the socket over.
  [[nodiscard]] static base::Result<std::unique_ptr<HandedAccept>> Start(std::uintptr_t listener,
                                                                         Accepted accepted);
  virtual ~HandedAccept() = default;
};

}  // namespace corbastrine::platform
