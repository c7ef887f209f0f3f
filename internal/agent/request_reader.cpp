#include "internal/agent/request_reader.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <cstdint>
#include <limits>
#include <variant>

namespace corbastrine::agent {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using ErrorCode = boost::system::error_code;
using asio::experimental::awaitable_operators::operator||;

// Bytes asked of the socket per read at most.
constexpr std::size_t kReadSize = 16 * 1024;
// A kept body's first share of the budget; it doubles from there as the
// body arrives.
constexpr std::size_t kFirstBodyShare = 16 * 1024;
// What Drain reads and drops at most.
constexpr std::size_t kDrainLimit = 1 << 20;

}  // namespace

RequestReader::RequestReader(asio::ip::tcp::socket& socket, ByteBudget& budget, Limits limits)
    : socket_(socket),
      limits_(limits),
      allowance_(std::min(kAllowance, limits.header_limit)),
      timer_(socket.get_executor()),
      buffer_(allowance_),
      buffer_share_(budget),
      body_share_(budget) {}

asio::awaitable<RequestReader::Outcome> RequestReader::ReadHead() {
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(
      std::min<std::size_t>(limits_.header_limit, std::numeric_limits<std::uint32_t>::max())));
  parser_->body_limit(boost::none);  // ReadBody keeps count itself
  cut_ = false;
  // Until the first byte of the request, the connection is idle and may
  // stay so.
  bool begun = buffer_.size() > 0;
  for (;;) {
    if (buffer_.size() > 0) {
      ErrorCode ec;
      buffer_.consume(parser_->put(buffer_.data(), ec));
      if (parser_->is_header_done()) {
        Trim();
        co_return Outcome::kDone;
      }
      if (ec == http::error::header_limit) co_return Outcome::kTooLarge;
      if (ec && ec != http::error::need_more) co_return Outcome::kMalformed;
    }
    const Outcome filled = co_await Fill(begun, Outcome::kTooLarge);
    if (filled != Outcome::kDone) co_return filled;
    begun = true;
  }
}

asio::awaitable<RequestReader::Outcome> RequestReader::ReadBody(bool keep) {
  BodySink::value_type& sink = parser_->get().body();
  sink.kept = keep ? &body_ : nullptr;
  parser_->eager(true);
  std::size_t taken = 0;
  while (!parser_->is_done()) {
    if (buffer_.size() == 0) {
      const Outcome filled = co_await Fill(true, Outcome::kMalformed);
      if (filled != Outcome::kDone) co_return filled;
      continue;
    }
    const std::size_t room =
        (keep ? std::min(body_share_.size(), limits_.body_limit) : limits_.body_limit) - taken;
    sink.room = room;
    ErrorCode ec;
    const std::size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    taken += room - sink.room;
    if (ec == http::error::need_buffer) {
      // More body came than there is room for.
      if (taken >= limits_.body_limit) {
        cut_ = true;
        co_return Outcome::kDone;
      }
      if (!GrowBody(taken)) co_return Outcome::kBusy;
    } else if (ec == http::error::need_more || (!ec && used == 0)) {
      // A chunk-size line or the trailers are not all here yet; they must
      // fit in the buffer, which grows no further than the header limit.
      const Outcome filled = co_await Fill(true, Outcome::kMalformed);
      if (filled != Outcome::kDone) co_return filled;
    } else if (ec) {
      co_return Outcome::kMalformed;
    }
  }
  co_return Outcome::kDone;
}

void RequestReader::EndRequest() {
  // (Assigning an empty string would keep the capacity.)
  std::string().swap(body_);
  body_share_.ShrinkTo(0);
  parser_.reset();
  Trim();
  // An idle connection keeps no buffer space.
  if (buffer_.size() == 0) buffer_.shrink_to_fit();
}

void RequestReader::DropBuffered() {
  buffer_.consume(buffer_.size());
  Trim();
}

asio::awaitable<void> RequestReader::Drain() {
  DropBuffered();
  for (std::size_t drained = 0; drained < kDrainLimit;) {
    const std::size_t ask = std::min(buffer_.max_size(), kReadSize);
    auto [ec, n] = co_await ReadSome(buffer_.prepare(ask), true);
    if (ec) break;
    drained += n;
  }
  buffer_.consume(buffer_.size());
}

asio::awaitable<RequestReader::Outcome> RequestReader::Fill(bool timed, Outcome when_full) {
  if (buffer_.size() >= buffer_.max_size()) {
    if (buffer_.max_size() >= limits_.header_limit) co_return when_full;
    const std::size_t grown = std::min(limits_.header_limit, buffer_.max_size() * 2);
    if (!buffer_share_.GrowTo(grown - allowance_)) co_return Outcome::kBusy;
    buffer_.max_size(grown);
  }
  const std::size_t ask = std::min(buffer_.max_size() - buffer_.size(), kReadSize);
  auto [ec, n] = co_await ReadSome(buffer_.prepare(ask), timed);
  buffer_.commit(n);
  if (ec == asio::error::timed_out) co_return Outcome::kStalled;
  if (ec) co_return Outcome::kClientGone;
  co_return Outcome::kDone;
}

asio::awaitable<std::tuple<ErrorCode, std::size_t>> RequestReader::ReadSome(
    asio::mutable_buffer into, bool timed) {
  if (!timed) {
    std::tuple<ErrorCode, std::size_t> read = co_await socket_.async_read_some(into, kAwaitTuple);
    co_return read;
  }
  timer_.expires_after(limits_.stall_limit);
  // Whichever ends first cancels the other.
  std::variant<std::tuple<ErrorCode, std::size_t>, std::tuple<ErrorCode>> first =
      co_await (socket_.async_read_some(into, kAwaitTuple) || timer_.async_wait(kAwaitTuple));
  if (first.index() == 1) co_return std::tuple{ErrorCode(asio::error::timed_out), std::size_t{0}};
  co_return std::get<0>(first);
}

bool RequestReader::GrowBody(std::size_t taken) {
  std::size_t want = std::max(kFirstBodyShare, 2 * body_share_.size());
  want = std::min(want, limits_.body_limit);
  if (const boost::optional<std::uint64_t> length = parser_->content_length()) {
    want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *length));
  }
  want = std::max(want, taken + 1);
  if (!body_share_.GrowTo(want)) return false;
  body_.reserve(want);
  return true;
}

void RequestReader::Trim() {
  if (buffer_.max_size() > allowance_ && buffer_.size() <= allowance_) {
    // (Shrinking an empty buffer frees it.)
    buffer_.shrink_to_fit();
    buffer_.max_size(allowance_);
    buffer_share_.ShrinkTo(0);
  }
}

}  // namespace corbastrine::agent
