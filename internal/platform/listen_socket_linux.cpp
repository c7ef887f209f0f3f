/*
 * Sets the listener's address option and sorts accept errors by a fixed list of errno values.
 */
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "internal/platform/listen_socket.h"

namespace corbastrine::platform {

base::Status SetListenerAddressUse(std::uintptr_t native_socket) {
  // SO_REUSEADDR on Linux still refuses an address another socket listens on.
  const int on = 1;
  if (::setsockopt(static_cast<int>(native_socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) !=
      0) {
    return base::Fail(std::string("setsockopt: ") + std::strerror(errno));
  }
  return base::Ok();
}

bool IsPassingAcceptError(int code) {
  // Linux also reports network errors already pending on the new connection through accept, such
  // as EPROTO or EHOSTUNREACH; they concern that connection, not the listener. A code not listed,
  // such as EBADF, gives false.
  static constexpr std::array kPassing = {
      EMFILE,      ENFILE,    ENOBUFS, ENOMEM,       ECONNABORTED, ECONNRESET,
      EAGAIN,      EINTR,     EPERM,   ETIMEDOUT,    EPROTO,       ENETDOWN,
      ENOPROTOOPT, EHOSTDOWN, ENONET,  EHOSTUNREACH, EOPNOTSUPP,   ENETUNREACH};
  return std::ranges::find(kPassing, code) != kPassing.end();
}

}  // namespace corbastrine::platform
