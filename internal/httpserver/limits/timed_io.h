// Socket operations of the server's coroutines raced against a
// deadline: whichever ends first cancels the other, and a deadline reached
// gives boost::asio::error::timed_out. Errors come back as values; nothing
// here throws.
//
// Example (in a connection's coroutine):
//   auto [ec, n] = co_await ReadSomeBy(socket, timer, buffer, deadline.Next());
//   if (ec == boost::asio::error::timed_out) ...;   // nothing came in time
#pragma once

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <tuple>

namespace corbastrine::httpserver {

// The completion token of the server's coroutines: co_await gives the error
// code along with the results and never throws.
inline constexpr auto kAwaitTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

// Reads some bytes into `into`, or none by `deadline`.
boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> ReadSomeBy(
    boost::asio::ip::tcp::socket& socket, boost::asio::steady_timer& timer,
    boost::asio::mutable_buffer into, std::chrono::steady_clock::time_point deadline);

// Writes some of `from`, or none by `deadline`.
boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> WriteSomeBy(
    boost::asio::ip::tcp::socket& socket, boost::asio::steady_timer& timer,
    const std::array<boost::asio::const_buffer, 2>& from,
    std::chrono::steady_clock::time_point deadline);

// Waits until the socket is ready for `wait` (reading or writing), or
// `deadline`.
boost::asio::awaitable<boost::system::error_code> WaitBy(
    boost::asio::ip::tcp::socket& socket, boost::asio::steady_timer& timer,
    boost::asio::ip::tcp::socket::wait_type wait, std::chrono::steady_clock::time_point deadline);

}  // namespace corbastrine::httpserver
