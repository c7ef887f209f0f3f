// A connected pair of loopback sockets and a way to run one coroutine on
// the server's end to its end, for the parts of the server that read and
// write a connection (request_reader.h, reply_writer.h) tried on their own.
//
// Example:
//   SocketPair pair;
//   pair.Send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
//   auto outcome = pair.Run(reader.ReadHead());
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <string>
#include <string_view>
#include <utility>

namespace corbastrine::test_support {

class SocketPair {
 public:
  SocketPair() {
    boost::asio::ip::tcp::acceptor acceptor(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0});
    client_.connect(acceptor.local_endpoint());
    acceptor.accept(server_);
  }

  // The end the part under test reads and writes.
  boost::asio::ip::tcp::socket& server() { return server_; }

  // Sends `bytes` from the client's end, whole (loopback takes them at once).
  void Send(std::string_view bytes) {
    boost::asio::write(client_, boost::asio::buffer(bytes.data(), bytes.size()));
  }
  // The client says no more.
  void EndSending() { client_.shutdown(boost::asio::ip::tcp::socket::shutdown_send); }

  // Everything the server's end wrote, once it closes its sending side.
  std::string ReceiveAll() {
    server_.shutdown(boost::asio::ip::tcp::socket::shutdown_send);
    std::string received;
    boost::system::error_code ec;
    char chunk[4096];
    while (!ec) {
      const std::size_t n = client_.read_some(boost::asio::buffer(chunk), ec);
      received.append(chunk, n);
    }
    return received;
  }

  // Runs `step` on the I/O context until it returns, and gives its result.
  template <class T>
  T Run(boost::asio::awaitable<T> step) {
    auto result = boost::asio::co_spawn(ioc_, std::move(step), boost::asio::use_future);
    ioc_.restart();
    ioc_.run();
    return result.get();
  }

 private:
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::socket server_{ioc_};
  boost::asio::ip::tcp::socket client_{ioc_};
};

}  // namespace corbastrine::test_support
