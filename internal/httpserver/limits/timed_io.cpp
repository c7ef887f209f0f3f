/*
 * Arms the caller's timer with the deadline and awaits it together with the socket operation
 * through Asio's || operator, which cancels the loser and resumes once both have ended. The
 * variant's index then names the winner: 0 for the socket, 1 for the timer. Setting the timer
 * cancels waits pending on it, so one timer cannot serve two overlapping calls.
 */
#include "internal/httpserver/limits/timed_io.h"

#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <variant>

namespace corbastrine::httpserver {
namespace {

namespace asio = boost::asio;
using ErrorCode = boost::system::error_code;
using asio::experimental::awaitable_operators::operator||;

}  // namespace

asio::awaitable<std::tuple<ErrorCode, std::size_t>> ReadSomeBy(
    asio::ip::tcp::socket& socket, asio::steady_timer& timer, asio::mutable_buffer into,
    std::chrono::steady_clock::time_point deadline) {
  timer.expires_at(deadline);
  // kAwaitTuple makes an error a plain result, so a failed read also ends the race and its code
  // reaches the caller.
  std::variant<std::tuple<ErrorCode, std::size_t>, std::tuple<ErrorCode>> first =
      co_await (socket.async_read_some(into, kAwaitTuple) || timer.async_wait(kAwaitTuple));
  if (first.index() == 1) co_return std::tuple{ErrorCode(asio::error::timed_out), std::size_t{0}};
  co_return std::get<0>(first);
}

asio::awaitable<std::tuple<ErrorCode, std::size_t>> WriteSomeBy(
    asio::ip::tcp::socket& socket, asio::steady_timer& timer,
    const std::array<asio::const_buffer, 2>& from, std::chrono::steady_clock::time_point deadline) {
  timer.expires_at(deadline);
  std::variant<std::tuple<ErrorCode, std::size_t>, std::tuple<ErrorCode>> first =
      co_await (socket.async_write_some(from, kAwaitTuple) || timer.async_wait(kAwaitTuple));
  if (first.index() == 1) co_return std::tuple{ErrorCode(asio::error::timed_out), std::size_t{0}};
  co_return std::get<0>(first);
}

asio::awaitable<ErrorCode> WaitBy(asio::ip::tcp::socket& socket, asio::steady_timer& timer,
                                  asio::ip::tcp::socket::wait_type wait,
                                  std::chrono::steady_clock::time_point deadline) {
  timer.expires_at(deadline);
  // Both alternatives have the same type here, so only the index tells them apart.
  std::variant<std::tuple<ErrorCode>, std::tuple<ErrorCode>> first =
      co_await (socket.async_wait(wait, kAwaitTuple) || timer.async_wait(kAwaitTuple));
  if (first.index() == 1) co_return ErrorCode(asio::error::timed_out);
  co_return std::get<0>(std::get<0>(first));
}

}  // namespace corbastrine::httpserver
