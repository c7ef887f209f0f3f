/*
 * Configures listeners, sorts accept errors, rebuilds the sockets that a parent process duplicated
 * and checks where a socket listens. TakeServiceListeners finds a pipe's handle in the
 * environment, starts Winsock, reads fixed-size records and turns them into sockets that its
 * caller then owns; should a record fail, those already made are closed. Clearing the variable is
 * what makes a later call return an empty list. CheckListener needs Winsock started, and neither
 * closes nor changes the socket.
 */
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include "internal/platform/native/windows_handle.h"
#include "internal/platform/native/windows_text.h"
#include "internal/platform/network/held_listener.h"
#include "internal/platform/network/listen_socket.h"
#include "internal/platform/process/environment.h"

namespace corbastrine::platform {
namespace {

// Used for messages only; CheckListener compares addresses as bytes, so the spelling of an IPv6
// address does not matter there.
std::string HostPortText(const std::string& address, std::uint16_t port) {
  const std::string host = address.find(':') == std::string::npos ? address : "[" + address + "]";
  return host + ":" + std::to_string(port);
}

}  // namespace

base::Status SetListenerAddressUse(std::uintptr_t native_socket) {
  // Windows' SO_REUSEADDR would let a second socket bind the same address
  // while this one listens; exclusive use makes that bind fail instead, and
  // Windows lets a new listener bind past lingering connections anyway.
  const BOOL on = TRUE;
  // The option acts at bind, so the socket must not be bound yet.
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
  // A code outside the list, such as WSAENOTSOCK, gives false: trying again on the same broken
  // listener would fail the same way.
  return std::ranges::find(kPassing, code) != kPassing.end();
}

base::Result<std::vector<std::uintptr_t>> TakeServiceListeners(std::size_t most) {
  // The service that runs the agent as its child holds the sockets and
  // passes duplicates through a pipe the environment names
  // (held_listener.h). Unset at once, so that no process the agent starts
  // reads it.
  const std::optional<std::string> value = GetEnvironmentValue(kHeldListenersVariable);
  ::SetEnvironmentVariableW(Widen(kHeldListenersVariable).c_str(), nullptr);
  std::vector<std::uintptr_t> sockets;
  // No variable is the ordinary case of a run without the service, and so no failure.
  if (!value || value->empty()) return sockets;
  std::uintptr_t handle = 0;
  const char* const last = value->data() + value->size();
  // The whole text has to be one decimal number: "412" passes, "412x" stops before the end, and
  // "0" names no handle. A minus sign or a number too large for the type is an error from
  // from_chars itself.
  if (const auto [stop, err] = std::from_chars(value->data(), last, handle);
      err != std::errc{} || stop != last || handle == 0) {
    return base::Fail(std::string(kHeldListenersVariable) + " is \"" + *value +
                      "\", not a pipe's handle");
  }
  // From here the read end is owned, and closes on each return below.
  const Handle pipe(reinterpret_cast<HANDLE>(handle));
  // Winsock must be started before a socket is made; asio's own start-up
  // later only counts once more.
  WSADATA wsa{};
  // WSAStartup returns its error directly; WSAGetLastError cannot be relied on before Winsock
  // runs. The start is not undone here, because the returned sockets need it.
  if (const int err = ::WSAStartup(MAKEWORD(2, 2), &wsa); err != 0) {
    return base::Fail("WSAStartup: " + SystemErrorText(static_cast<unsigned long>(err)));
  }
  std::string failure;
  for (;;) {
    WSAPROTOCOL_INFOW info{};
    DWORD read = 0;
    // Once the last write end is closed and the pipe is empty, ReadFile fails, which is the usual
    // way out. While a write end stays open, the read waits for more, so the writer has to close
    // its own after the last record.
    if (!::ReadFile(pipe.get(), &info, sizeof info, &read, nullptr) || read == 0) break;
    if (read != sizeof info) {
      failure = "a socket's record cut short";
      break;
    }
    // The family, type and protocol come from the record. The result is a new descriptor for the
    // same underlying socket, so closing it here leaves the holder's open and the port bound.
    // Inheritance is turned off again for this process's own children.
    const SOCKET s = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info,
                                  0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
      failure = "WSASocket: " + SystemErrorText(static_cast<unsigned long>(::WSAGetLastError()));
      break;
    }
    // Stored at once, so that a failure on a later record finds it in the list to close.
    sockets.push_back(static_cast<std::uintptr_t>(s));
  }
  // Checked after the pipe is drained, so that the message gives the full count and the list holds
  // each socket to close: with most = 2 and three records, three are made, reported and closed.
  if (failure.empty() && sockets.size() > most) {
    failure = "the service passed " + std::to_string(sockets.size()) + " sockets; " +
              std::to_string(most) + " at most are expected";
  }
  if (!failure.empty()) {
    for (const std::uintptr_t s : sockets) ::closesocket(static_cast<SOCKET>(s));
    return base::Fail(failure);
  }
  return sockets;
}

base::Status CheckListener(std::uintptr_t native_socket, std::string_view address,
                           std::uint16_t port) {
  const auto s = static_cast<SOCKET>(native_socket);
  // Reads the thread's last Winsock error, so it has to be called straight after the call that
  // failed.
  const auto socket_failure = [](const char* what) {
    return base::Fail(std::string(what) + ": " +
                      SystemErrorText(static_cast<unsigned long>(::WSAGetLastError())));
  };
  int type = 0;
  int type_size = sizeof type;
  if (::getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &type_size) != 0) {
    return socket_failure("getsockopt SO_TYPE");
  }
  BOOL listening = FALSE;
  int size = sizeof listening;
  if (::getsockopt(s, SOL_SOCKET, SO_ACCEPTCONN, reinterpret_cast<char*>(&listening), &size) != 0) {
    return socket_failure("getsockopt SO_ACCEPTCONN");
  }
  // A UDP socket and a TCP socket that is bound but not listening get the same message. The port
  // is not compared yet; here it only fills the text.
  if (!listening || type != SOCK_STREAM) {
    return base::Fail("not a TCP socket listening on port " + std::to_string(port));
  }
  sockaddr_storage bound{};
  int length = sizeof bound;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return socket_failure("getsockname");
  }
  const std::string wanted(address);
  // Stays false for a family other than the two below, and for a wanted address that does not
  // parse in the socket's family. The bound port is in network byte order, hence ntohs before
  // comparing.
  bool same = false;
  if (bound.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(bound);
    in_addr expected{};
    same = ::inet_pton(AF_INET, wanted.c_str(), &expected) == 1 &&
           v4.sin_addr.s_addr == expected.s_addr && ::ntohs(v4.sin_port) == port;
  } else if (bound.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(bound);
    in6_addr expected{};
    same = ::inet_pton(AF_INET6, wanted.c_str(), &expected) == 1 &&
           std::memcmp(&v6.sin6_addr, &expected, sizeof expected) == 0 &&
           ::ntohs(v6.sin6_port) == port;
  }
  if (!same) return base::Fail("listening on another address than " + HostPortText(wanted, port));
  return base::Ok();
}

}  // namespace corbastrine::platform
