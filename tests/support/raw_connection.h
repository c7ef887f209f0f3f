// A client connection to a loopback port that sends bytes exactly as given
// and reads what comes back, for requests no well-behaved HTTP client would
// send. Every wait gives up after 10 s without progress, so a test cannot
// hang on a server that stays silent.
//
// A connection is used on the thread that made it: the connections of one
// thread share one I/O context, so that thousands of them cost a descriptor
// each and no more.
//
// Example:
//   RawConnection c(port);
//   EXPECT_EQ(c.Exchange("GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").result_int(), 200);
//   c.EndSending();
//   EXPECT_TRUE(c.ClosedByServer());
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corbastrine::test_support {

class RawConnection {
 public:
  using Reply = boost::beast::http::response<boost::beast::http::string_body>;

  // Open but not connected: it holds its socket before Connect.
  RawConnection();
  // Connected to 127.0.0.1:`port`; connected() tells whether it did.
  explicit RawConnection(std::uint16_t port);
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool Connect(std::uint16_t port);
  bool connected() const { return connected_; }

  // Keeps few bytes in the system's buffers: a small send buffer makes Send
  // return only once the server has taken nearly all it was given; a small
  // receive buffer, set before connecting, makes the server wait for this
  // side to read.
  void LimitSendBuffer(int bytes);
  void LimitReceiveBuffer(int bytes);

  // False when not everything could be sent.
  bool Send(std::string_view bytes);
  // Tells the server nothing more will come, keeping the reading side open.
  void EndSending();
  // Whether the server has sent something (or closed) that is not read yet.
  bool Answered();

  // The next whole reply, or why none came: the connection ended or broke
  // first (a body cut short is http::error::partial_message), or the server
  // went silent (asio::error::timed_out). A reply to HEAD carries no body
  // however long it says it is; pass `to_head` to read one.
  std::expected<Reply, boost::system::error_code> TryRead(bool to_head = false);
  // The next whole reply; when none comes, fails the test and gives a reply
  // with status 0.
  Reply Read(bool to_head = false);
  // Sends `request` and reads the reply, failing the test when either fails.
  Reply Exchange(std::string_view request);

  // Everything the server sends until it closes (or resets) the connection,
  // after any replies read; none when the server goes silent without
  // closing.
  std::optional<std::string> ReadToEnd();
  // Like ReadToEnd, but keeps none of it (for replies of megabytes): how
  // many bytes came.
  std::optional<std::size_t> DropToEnd();
  // Whether the server closes the connection with nothing further sent.
  bool ClosedByServer();

  void Close();

 private:
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;  // received, not yet part of a reply read
  bool connected_ = false;
};

// The status codes of the HTTP/1.1 replies in `bytes`, in order; stops at
// the first thing that is not a whole reply.
std::vector<int> ReplyStatuses(std::string_view bytes);

}  // namespace corbastrine::test_support
