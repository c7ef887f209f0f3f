/*
 * A blocking IPv4 loopback client that sends bytes exactly as given, and a parser for what comes
 * back. A caller connects, sends, may check for an early answer between pieces, half-closes, then
 * reads to the end and extracts the status codes.
 */
#include "tests/faults/raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/beast/http.hpp>
#include <cerrno>

namespace corbastrine::test_support {

RawConnection::RawConnection(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  // Bounds each blocking send or receive, so a silent peer cannot hang the test.
  const timeval patience{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a fatal SIGPIPE.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void RawConnection::EndSending() { ::shutdown(fd_, SHUT_WR); }

void RawConnection::LimitSendBuffer(int bytes) {
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

// Returns at once and consumes nothing; a close or socket error also counts, since poll reports
// those unasked.
bool RawConnection::Answered() {
  pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
  return ::poll(&ready, 1, 0) > 0;
}

std::optional<std::string> RawConnection::ReadToEnd() {
  std::string received;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // The receive timeout passed with the connection still open; partial data is dropped.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
    if (n <= 0) return received;  // closed, or reset after its last reply
    received.append(buf, static_cast<std::size_t>(n));
  }
}

std::vector<int> ReplyStatuses(std::string_view bytes) {
  namespace http = boost::beast::http;
  std::vector<int> statuses;
  while (!bytes.empty()) {
    http::response_parser<http::string_body> parser;
    // Without eager, put stops after the header and a reply with a body would never be done.
    parser.eager(true);
    boost::system::error_code ec;
    const std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    // A malformed or cut-off reply ends the list, as does one whose body is delimited only by the
    // close, because put_eof is never called.
    if (ec || !parser.is_done()) break;
    statuses.push_back(parser.get().result_int());
    bytes.remove_prefix(used);
  }
  return statuses;
}

}  // namespace corbastrine::test_support
