#include <unistd.h>

#include "internal/platform/network/handed_accept.h"

namespace corbastrine::platform {

// Handed sockets are served by asio itself here (kAcceptHandedApart).
base::Result<std::unique_ptr<HandedAccept>> HandedAccept::Start(std::uintptr_t listener, Accepted) {
  ::close(static_cast<int>(listener));
  return base::Fail("accepting apart is for Windows' handed sockets");
}

void ReleaseSocket(std::uintptr_t native_socket) { ::close(static_cast<int>(native_socket)); }

}  // namespace corbastrine::platform
