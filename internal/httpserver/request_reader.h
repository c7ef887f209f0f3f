// Reads a connection's requests, one at a time, holding as little as it
// can: the request line and headers in a buffer that holds more than a small
// allowance only on a share of the server's byte budget, a body kept in
// memory only when the route asks for it (and then also on the budget), any
// other body dropped as it streams by. Shares are the bytes that arrived, not
// room set aside for bytes yet to come. Chunk-size lines and trailers must
// fit in the header limit too.
//
// Between requests a connection may stay idle as long as it likes. Once a
// request has begun it must come at a sane pace (transfer_deadline.h): no
// pause as long as the stall limit, the head whole within the head time
// limit of its first byte, the body no slower on average than a floor rate
// once its grace period is over. Otherwise it is given up.
//
// Example (in a connection's coroutine):
//   RequestReader reader(socket, budget, limits);
//   if (!reader.HasBuffered() && !co_await reader.AwaitRequest()) co_return;  // idle
//   if (co_await reader.ReadHead() != RequestReader::Outcome::kDone) ...;
//   auto admitted = Admit(reader.head(), routes);   // before any body
//   reader.ForgetHead();
//   if (co_await reader.ReadBody(/*keep=*/true) != RequestReader::Outcome::kDone) ...;
//   Request request = ...; request.body = reader.TakeBody();
//   ...                      // answer it
//   reader.EndRequest();     // gives back the budget
#pragma once

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "internal/httpserver/limits/byte_budget.h"
#include "internal/httpserver/limits/transfer_deadline.h"

namespace corbastrine::httpserver {

// A request body as the parser hands it over: appended to `kept`, or counted
// and dropped when `kept` is null; `room` bytes at most, after which the
// parser stops and asks for more room (need_buffer).
struct BodySink {
  struct value_type {
    std::string* kept = nullptr;
    std::size_t room = 0;
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>&, boost::system::error_code& ec) { ec = {}; }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec);

    void finish(boost::system::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

class RequestReader {
 public:
  struct Limits {
    std::size_t header_limit;  // request line and headers; also a chunk line, and all trailers
    std::size_t body_limit;    // body bytes taken at most
    std::chrono::steady_clock::duration stall_limit;      // the longest pause within a request
    std::chrono::steady_clock::duration head_time_limit;  // a whole head, from its first byte
    std::size_t min_body_rate;  // bytes a second on average, once the grace period is over
    std::chrono::steady_clock::duration rate_grace;
  };
  enum class Outcome {
    kDone,
    kClientGone,  // closed or failed; nothing to answer
    kStalled,     // too slow (see above); nothing to answer
    kMalformed,   // 400
    kTooLarge,    // the head is over the limit: 431
    kBusy,        // the budget is spent: 503
  };

  // Buffer bytes a connection holds without drawing on the budget: enough
  // for the head of any ordinary request.
  static constexpr std::size_t kAllowance = 2048;

  RequestReader(boost::asio::ip::tcp::socket& socket, ByteBudget& budget, Limits limits);
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Whether bytes of a next request are here already (pipelined).
  bool HasBuffered() const { return buffer_.size() > 0; }
  // Waits, without limit, for the first bytes of the next request; false
  // when the connection ended first.
  boost::asio::awaitable<bool> AwaitRequest();
  // Reads the next request's head.
  boost::asio::awaitable<Outcome> ReadHead();
  // The head ReadHead read; valid until ForgetHead or the next ReadHead.
  const boost::beast::http::request_header<>& head() const { return parser_->get(); }
  // Frees the head's fields once what the request needs was taken from them.
  void ForgetHead() { parser_->get().clear(); }
  // Whether body bytes are still to come after the head.
  bool BodyFollows() const { return !parser_->is_done(); }
  // Whether the client lets the connection stay open after this request.
  bool KeepAlive() const { return parser_->keep_alive() && !cut_; }

  // Reads the body: keeps it when `keep`, drops it otherwise. Reading stops
  // at the body limit; when more followed, the body is cut there and the
  // connection cannot be reused.
  boost::asio::awaitable<Outcome> ReadBody(bool keep);
  std::string TakeBody() { return std::move(body_); }

  // Gives back what the request held; the buffer keeps only the bytes of
  // requests that follow.
  void EndRequest();

  // For a connection that is closing: forgets the bytes read ahead and gives
  // back the buffer's share of the budget.
  void DropBuffered();

  // Reads and drops what the client still sends, until it closes, a
  // megabyte went by, or the stall limit has passed since it began (see the
  // caller).
  boost::asio::awaitable<void> Drain();

 private:
  using Parser = boost::beast::http::request_parser<BodySink>;

  // Reads more into the buffer, by `deadline` when there is one; `when_full`
  // is the outcome once it holds the header limit.
  boost::asio::awaitable<Outcome> Fill(TransferDeadline* deadline, Outcome when_full);
  // Room for the next read, `most` bytes at most: what the buffer has spare,
  // or when it has none a little more than it holds, so that its capacity
  // stays close to what arrived.
  boost::asio::mutable_buffer Prepare(std::size_t most);
  // Brings the buffer's share to the bytes it holds beyond the allowance;
  // false when the budget has not that much.
  bool AccountBuffer();
  // Frees the buffer's memory beyond the allowance when what it holds fits.
  void Trim();

  boost::asio::ip::tcp::socket& socket_;
  const Limits limits_;
  const std::size_t allowance_;
  boost::asio::steady_timer timer_;
  boost::beast::flat_buffer buffer_;
  ByteBudget::Share buffer_share_;  // the buffer's bytes beyond the allowance
  std::optional<Parser> parser_;
  std::string body_;
  ByteBudget::Share body_share_;  // body_'s bytes
  bool cut_ = false;
};

template <class ConstBufferSequence>
std::size_t BodySink::reader::put(const ConstBufferSequence& buffers,
                                  boost::system::error_code& ec) {
  std::size_t taken = 0;
  for (auto it = boost::asio::buffer_sequence_begin(buffers);
       it != boost::asio::buffer_sequence_end(buffers) && body_.room > 0; ++it) {
    const boost::asio::const_buffer buffer = *it;
    const std::size_t n = std::min(buffer.size(), body_.room);
    if (body_.kept != nullptr) body_.kept->append(static_cast<const char*>(buffer.data()), n);
    body_.room -= n;
    taken += n;
  }
  ec = taken == boost::asio::buffer_size(buffers)
           ? boost::system::error_code{}
           : boost::beast::http::make_error_code(boost::beast::http::error::need_buffer);
  return taken;
}

}  // namespace corbastrine::httpserver
