// Writes a connection's replies, holding what waits to be written on the
// server's byte budget and giving up on a client that does not take it.
//
// A reply's bytes (its status line and headers, and a body held in memory)
// count against the budget that request bytes draw on, beyond a small
// allowance each; a reply that would not fit is not sent: 503 goes in its
// place and the connection closes. The budget is set aside before the reply
// is built, as much as the route's last reply held (Reserve), so that most
// replies that would not fit are refused before they cost anything. A body
// sent from a file span
// (platform/files/file_span.h) holds no memory and counts nothing. A reply that
// the client stops taking is given up like a slow request (see
// transfer_deadline.h): after the stall limit without progress, or when,
// past the grace period, it goes slower on average than the floor rate. So
// a client that asks and never reads holds at most what the budget lets it.
//
// Example (in a connection's coroutine):
//   ReplyWriter writer(socket, holder, limits);
//   switch (co_await writer.Send(std::move(reply), {.version = 11, .keep_alive = true})) {
//     case ReplyWriter::Written::kWhole: break;          // on to the next request
//     case ReplyWriter::Written::kRefused: ...;          // 503 sent: close
//     case ReplyWriter::Written::kFailed: co_return;     // client gone or too slow
//   }
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

#include "internal/httpserver/http_types.h"
#include "internal/httpserver/limits/byte_budget.h"
#include "internal/httpserver/limits/transfer_deadline.h"

namespace corbastrine::httpserver {

class ReplyWriter {
 public:
  struct Limits {
    std::chrono::steady_clock::duration stall_limit;  // the longest wait for progress
    std::size_t min_rate;  // bytes a second on average, once the grace period is over
    std::chrono::steady_clock::duration rate_grace;
  };
  // How the reply goes out, from the request it answers.
  struct Form {
    unsigned version = 11;   // 10 answers in HTTP/1.0, anything else in 1.1
    bool head_only = false;  // the headers of the reply alone (HEAD)
    bool keep_alive = false;
  };
  enum class Written {
    kWhole,    // all of it
    kRefused,  // over the budget: 503 sent in its place; the connection must close
    kFailed,   // the client is gone or too slow, or a file ended early; close
  };

  // Reply bytes a connection holds without drawing on the budget: enough
  // for the canned replies and an ordinary short reply.
  static constexpr std::size_t kAllowance = 2048;

  // Puts `socket` in non-blocking mode for its life (not on Windows).
  // Its shares of the budget are `holder`'s, whose owner it asks for when a
  // share could not grow without it.
  ReplyWriter(boost::asio::ip::tcp::socket& socket, ByteBudget::Holder& holder, Limits limits);
  ReplyWriter(const ReplyWriter&) = delete;
  ReplyWriter& operator=(const ReplyWriter&) = delete;

  // Sets aside, before the next reply is built, the budget for a body of
  // `expected_body` bytes (see reply_forecast.h); false when the budget has
  // not that much left for the holder (ask for its owner, then try again),
  // and the reply must then be refused unbuilt.
  [[nodiscard]] bool Reserve(std::size_t expected_body);
  // Writes `reply` with Date, Content-Length and Connection added, on what
  // Reserve set aside, grown or shrunk to what the reply holds; gives it
  // all back once done. `sending`, when set, is told the status of what
  // goes out (503 when the budget puts that in the reply's place) before
  // any of it is written.
  boost::asio::awaitable<Written> Send(Response reply, Form form,
                                       std::function<void(int status)> sending = nullptr);
  // Writes bytes as they are (an interim 100 Continue); false on failure.
  boost::asio::awaitable<bool> SendRaw(std::string_view bytes);

 private:
  // Writes all of `first` and `second`: as much as the socket takes at
  // once, then the rest by writes that wait for room.
  boost::asio::awaitable<bool> WriteAll(boost::asio::const_buffer first,
                                        boost::asio::const_buffer second,
                                        TransferDeadline& deadline);
  boost::asio::awaitable<bool> WriteFile(Response& reply, TransferDeadline& deadline);
  TransferDeadline NewDeadline() const;

  boost::asio::ip::tcp::socket& socket_;
  ByteBudget::Holder& holder_;
  const Limits limits_;
  boost::asio::steady_timer timer_;
  ByteBudget::Share reserved_;  // by Reserve, for the next Send
  bool non_blocking_ = false;   // whether the socket was made so
};

}  // namespace corbastrine::httpserver
