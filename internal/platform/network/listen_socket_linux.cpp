/*
 * Prepares a socket for binding, sorts accept errors into passing and lasting ones, takes the
 * socket that systemd passed and checks where a socket listens. The functions share no variables;
 * what one call leaves for the next is the environment, which sd_listen_fds clears. CheckListener
 * only queries the socket and leaves it open on failure, so closing it stays with the caller.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "internal/platform/native/unique_fd.h"
#include "internal/platform/network/listen_socket.h"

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

// Linux also reports through accept the network errors already pending on the new connection, such
// as EHOSTUNREACH; they concern one client and not the listener. A code outside the list, such as
// EBADF, gives false.
bool IsPassingAcceptError(int code) {
  static constexpr std::array kPassing = {
      EMFILE,      ENFILE,    ENOBUFS, ENOMEM,       ECONNABORTED, ECONNRESET,
      EAGAIN,      EINTR,     EPERM,   ETIMEDOUT,    EPROTO,       ENETDOWN,
      ENOPROTOOPT, EHOSTDOWN, ENONET,  EHOSTUNREACH, EOPNOTSUPP,   ENETUNREACH};
  return std::ranges::find(kPassing, code) != kPassing.end();
}

base::Result<std::optional<std::uintptr_t>> TakeServiceListener() {
  // Unsets LISTEN_FDS and its companions, so that no child (nvidia-smi)
  // reads them as meant for itself, and a second call finds none.
  const int passed = sd_listen_fds(1);
  // The error comes back as a negated errno, so errno itself is not read.
  if (passed < 0) return base::Fail("sd_listen_fds: " + std::string(std::strerror(-passed)));
  if (passed == 0) return std::nullopt;
  if (passed > 1) {
    // Descriptors are numbered upward from SD_LISTEN_FDS_START, which is 3: two passed sockets are
    // 3 and 4, and both are closed.
    for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + passed; ++fd)
      UniqueFD{fd}.reset();
    return base::Fail("the service manager passed " + std::to_string(passed) +
                      " sockets; one is expected");
  }
  return static_cast<std::uintptr_t>(SD_LISTEN_FDS_START);
}

base::Status CheckListener(std::uintptr_t native_socket, std::string_view address,
                           std::uint16_t port) {
  const int fd = static_cast<int>(native_socket);
  // Zero means a mismatch and a negative result an error; both are refused. The family is left
  // open here, as the branches below settle it.
  if (sd_is_socket_inet(fd, AF_UNSPEC, SOCK_STREAM, 1, port) <= 0) {
    return base::Fail("not a TCP socket listening on port " + std::to_string(port));
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return base::Fail(std::string("getsockname: ") + std::strerror(errno));
  }
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string wanted(address);
  bool same = false;
  if (bound.ss_family == AF_INET) {
    in_addr expected{};
    same = ::inet_pton(AF_INET, wanted.c_str(), &expected) == 1 &&
           reinterpret_cast<const sockaddr_in&>(bound).sin_addr.s_addr == expected.s_addr;
  } else if (bound.ss_family == AF_INET6) {
    in6_addr expected{};
    same = ::inet_pton(AF_INET6, wanted.c_str(), &expected) == 1 &&
           std::memcmp(&reinterpret_cast<const sockaddr_in6&>(bound).sin6_addr, &expected,
                       sizeof expected) == 0;
  }
  if (!same) return base::Fail("listening on another address than " + wanted);
  return base::Ok();
}

}  // namespace corbastrine::platform
