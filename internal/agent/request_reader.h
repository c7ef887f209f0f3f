// Reads a connection's requests, one at a time, holding as little as it
// can: the request line and headers in a buffer that grows past a small
// allowance only on a share of the server's byte budget, a body kept in
// memory only when the route asks for it (and then also on the budget), any
// other body dropped as it streams by. Chunk-size lines and trailers must fit
// in the header limit too. A request that has begun and then sends nothing
// for the stall limit is given up; between requests a connection may stay
// idle as long as it likes.
//
// Example (in a connection's coroutine):
//   RequestReader reader(socket, budget, limits);
//   if (co_await reader.ReadHead() != RequestReader::Outcome::kDone) ...;
//   auto admitted = Admit(reader.head(), routes);   // before any body
//   reader.ForgetHead();
//   if (co_await reader.ReadBody(/*keep=*/true) != RequestReader::Outcome::kDone) ...;
//   Request request = ...; request.body = reader.TakeBody();
//   ...                      // answer it
//   reader.EndRequest();     // gives back the budget
#pragma once

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>

#include "internal/agent/byte_budget.h"

namespace corbastrine::agent {

// The completion token of the server's coroutines: co_await gives the error
// code along with the results and never throws.
inline constexpr auto kAwaitTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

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
    std::chrono::steady_clock::duration stall_limit;
  };
  enum class Outcome {
    kDone,
    kClientGone,  // closed or failed; nothing to answer
    kStalled,     // no byte for the stall limit; nothing to answer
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

  // Waits, without limit, for the next request, then reads its head.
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

  // Reads and drops what the client still sends, until it closes, stalls,
  // or a megabyte went by (see the caller).
  boost::asio::awaitable<void> Drain();

 private:
  using Parser = boost::beast::http::request_parser<BodySink>;

  // Reads more into the buffer, first growing it when full; `when_full` is
  // the outcome once it is full at the header limit.
  boost::asio::awaitable<Outcome> Fill(bool timed, Outcome when_full);
  // Reads some bytes into `into`; timed_out when `timed` and none came within
  // the stall limit.
  boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> ReadSome(
      boost::asio::mutable_buffer into, bool timed);
  // Makes the kept body's room at least one byte larger; false when the
  // budget has no more.
  bool GrowBody(std::size_t taken);
  // Shrinks the buffer back to the allowance when what it holds fits.
  void Trim();

  boost::asio::ip::tcp::socket& socket_;
  const Limits limits_;
  const std::size_t allowance_;
  boost::asio::steady_timer timer_;
  boost::beast::flat_buffer buffer_;
  ByteBudget::Share buffer_share_;  // the buffer's bytes beyond the allowance
  std::optional<Parser> parser_;
  std::string body_;
  ByteBudget::Share body_share_;  // body_'s capacity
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

}  // namespace corbastrine::agent
