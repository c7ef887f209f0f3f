#include <windows.h>
#include <winsock2.h>

#include <algorithm>
#include <array>
#include <string>

#include "internal/platform/native/windows_text.h"
#include "internal/platform/network/listen_socket.h"

namespace corbastrine::platform {

base::Status SetListenerAddressUse(std::uintptr_t native_socket) {
  // Windows' SO_REUSEADDR would let a second socket bind the same address
  // while this one listens; exclusive use makes that bind fail instead, and
  // Windows lets a new listener bind past lingering connections anyway.
  const BOOL on = TRUE;
  if (::setsockopt(static_cast<SOCKET>(native_socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    return base::Fail("setsockopt: " +
                      SystemErrorText(static_cast<unsigned long>(::WSAGetLastError())));
  }
  return base::Ok();
}

bool IsPassingAcceptError(int code) {
  // Winsock's codes; ERROR_NETNAME_DELETED is how an accept completes when
  // the client left first.
  static constexpr std::array kPassing = {WSAEMFILE,
                                          WSAENOBUFS,
                                          WSAECONNABORTED,
                                          WSAECONNRESET,
                                          WSAEWOULDBLOCK,
                                          WSAEINTR,
                                          WSAETIMEDOUT,
                                          WSAENETDOWN,
                                          WSAEHOSTDOWN,
                                          WSAEHOSTUNREACH,
                                          WSAENETUNREACH,
                                          static_cast<int>(ERROR_NETNAME_DELETED),
                                          static_cast<int>(ERROR_NOT_ENOUGH_MEMORY)};
  return std::ranges::find(kPassing, code) != kPassing.end();
}

// No service manager on Windows holds a socket for a service.
base::Result<std::optional<std::uintptr_t>> TakeServiceListener() { return std::nullopt; }

base::Status CheckListener(std::uintptr_t, std::string_view, std::uint16_t) {
  return base::Fail("not passed by a service manager on this system");
}

}  // namespace corbastrine::platform
