// A client connection to a loopback port that sends bytes exactly as given,
// for requests no well-behaved HTTP client would send.
//
// Example:
//   RawConnection c(port);
//   c.Send("GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
//   c.EndSending();
//   std::vector<int> statuses = ReplyStatuses(c.ReadToEnd().value_or(""));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corbastrine::test_support {

class RawConnection {
 public:
  // Connects to 127.0.0.1:`port`; connected() tells whether it did.
  explicit RawConnection(std::uint16_t port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  // False when not everything could be sent, or 10 s passed without the
  // server taking any of it.
  bool Send(std::string_view bytes);
  // Tells the server nothing more will come, keeping the reading side open.
  void EndSending();
  // Whether the server has sent something (or closed) that is not read yet.
  bool Answered();
  // Keeps few unsent bytes in the system's buffer, so that Send returns only
  // once the server has taken nearly all it was given.
  void LimitSendBuffer(int bytes);
  // Everything the server sends until it closes the connection; none when
  // 10 s pass without a byte, so a test cannot hang on a server that never
  // closes.
  std::optional<std::string> ReadToEnd();

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The status codes of the HTTP/1.1 replies in `bytes`, in order; stops at
// the first thing that is not a whole reply.
std::vector<int> ReplyStatuses(std::string_view bytes);

}  // namespace corbastrine::test_support
