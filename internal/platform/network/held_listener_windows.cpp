/*
 * Opens a listening TCP socket on a numeric address, and writes duplicates of such sockets to a
 * pipe for another process. HoldListener parses the address, then creates, configures, binds and
 * listens, closing the socket when a later step fails. PassListeners leaves the given sockets open
 * and owned by its caller. Its records have a fixed size, so the reader can split the stream
 * without separators.
 */
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "internal/platform/native/windows_text.h"
#include "internal/platform/network/held_listener.h"
#include "internal/platform/network/listen_socket.h"

namespace corbastrine::platform {
namespace {

std::string HostPort(const std::string& address, std::uint16_t port) {
  const std::string host = address.find(':') == std::string::npos ? address : "[" + address + "]";
  return host + ":" + std::to_string(port);
}

// Asked both after creating the socket, where a missing family shows, and after bind, where a
// missing address does.
bool IsLacking(int code) {
  return code == WSAEAFNOSUPPORT || code == WSAEADDRNOTAVAIL || code == WSAEPROTONOSUPPORT;
}

}  // namespace

base::Result<std::optional<std::uintptr_t>> HoldListener(const std::string& address,
                                                         std::uint16_t port, bool where_available) {
  const std::string context = "listen tcp " + HostPort(address, port) + ": ";
  sockaddr_storage bound{};
  int length = 0;
  int family = AF_INET;
  // Both views lie over the same zeroed storage. inet_pton gives 1 just for a numeric address of
  // its family, so a host name falls through to the failure.
  if (auto& v4 = reinterpret_cast<sockaddr_in&>(bound);
      ::inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = ::htons(port);
    length = sizeof v4;
  } else if (auto& v6 = reinterpret_cast<sockaddr_in6&>(bound);
             ::inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = ::htons(port);
    length = sizeof v6;
    family = AF_INET6;
  } else {
    return base::Fail(context + "invalid address");
  }
  const auto failure = [&](const char* step) {
    return base::Fail(context + step + ": " +
                      SystemErrorText(static_cast<unsigned long>(::WSAGetLastError())));
  };
  const SOCKET s = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    if (where_available && IsLacking(::WSAGetLastError())) return std::nullopt;
    return failure("socket");
  }
  // The argument, with its error text, is built before this runs, so closing the socket cannot
  // change the reason reported. The saved code is put back for the same reason.
  const auto abandon = [s](auto result) {
    const int err = ::WSAGetLastError();
    ::closesocket(s);
    ::WSASetLastError(err);
    return result;
  };
  // The option acts at bind, so it has to be set before it.
  if (auto set = SetListenerAddressUse(s); !set) {
    return abandon(base::Fail(context + set.error().message));
  }
  if (::bind(s, reinterpret_cast<const sockaddr*>(&bound), length) != 0) {
    if (where_available && IsLacking(::WSAGetLastError())) return abandon(std::nullopt);
    return abandon(failure("bind"));
  }
  if (::listen(s, SOMAXCONN) != 0) return abandon(failure("listen"));
  return static_cast<std::uintptr_t>(s);
}

base::Status PassListeners(const std::vector<std::uintptr_t>& sockets, unsigned long process_id,
                           void* pipe) {
  for (const std::uintptr_t s : sockets) {
    WSAPROTOCOL_INFOW info{};
    // The record can be used by the process process_id alone.
    if (::WSADuplicateSocketW(static_cast<SOCKET>(s), process_id, &info) != 0) {
      return base::Fail("WSADuplicateSocket: " +
                        SystemErrorText(static_cast<unsigned long>(::WSAGetLastError())));
    }
    DWORD written = 0;
    // A short write would shift the records after it for the reader, so it counts as a failure.
    if (!::WriteFile(pipe, &info, sizeof info, &written, nullptr) || written != sizeof info) {
      return base::Fail("pipe: " + SystemErrorText(::GetLastError()));
    }
  }
  return base::Ok();
}

}  // namespace corbastrine::platform
