// Runs one Asio operation on a private io_context until it completes or a
// deadline passes; past it, the socket is closed so that the operation ends
// (aborted) before this returns. The probes of network_probe.h are built on it.
//
// Example:
//   boost::system::error_code ec = RunBounded(ioc, socket, deadline, [&](auto done) {
//     socket.async_connect(endpoint, done);
//   });
#pragma once

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>

namespace corbastrine::diagnosis {

template <class Socket, class Start>
boost::system::error_code RunBounded(boost::asio::io_context& ioc, Socket& socket,
                                     std::chrono::steady_clock::time_point deadline, Start start) {
  boost::system::error_code result = boost::asio::error::operation_aborted;
  bool done = false;
  start([&](boost::system::error_code ec, auto&&...) {
    result = ec;
    done = true;
  });
  ioc.restart();
  ioc.run_until(deadline);
  if (done) return result;
  boost::system::error_code ignored;
  socket.close(ignored);
  ioc.restart();
  ioc.run();  // the aborted operation's end
  return boost::asio::error::timed_out;
}

}  // namespace corbastrine::diagnosis
