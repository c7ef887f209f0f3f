#include "internal/httpserver/request_reader.h"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>
#include <cstdint>
#include <functional>
#include <limits>

#include "internal/httpserver/limits/timed_io.h"

namespace corbastrine::httpserver {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using ErrorCode = boost::system::error_code;
using Clock = std::chrono::steady_clock;

// Bytes asked of the socket per read at most.
constexpr std::size_t kReadSize = 16 * 1024;
// What Drain reads and drops at most.
constexpr std::size_t kDrainLimit = 1 << 20;

}  // namespace

RequestReader::RequestReader(asio::ip::tcp::socket& socket, ByteBudget::Holder& holder,
                             Limits limits)
    : socket_(socket),
      holder_(holder),
      limits_(limits),
      allowance_(std::min(kAllowance, limits.header_limit)),
      timer_(socket.get_executor()),
      buffer_(limits.header_limit),
      buffer_share_(holder),
      body_share_(holder) {}

asio::awaitable<bool> RequestReader::AwaitRequest() {
#ifndef _WIN32
  // Waiting for readiness first holds no buffer while the connection is
  // idle, which may be for ever. (On Windows such a wait goes through a
  // select loop beside the completion port; there the read waits instead.)
  auto [ec] = co_await socket_.async_wait(asio::ip::tcp::socket::wait_read, kAwaitTuple);
  if (ec) co_return false;
#endif
  co_return co_await Fill(nullptr, Outcome::kTooLarge) == Outcome::kDone;
}

asio::awaitable<RequestReader::Outcome> RequestReader::ReadHead() {
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(
      std::min<std::size_t>(limits_.header_limit, std::numeric_limits<std::uint32_t>::max())));
  parser_->body_limit(boost::none);  // ReadBody keeps count itself
  cut_ = false;
  // The head's time runs from its first byte, which is here or about to be.
  TransferDeadline deadline({.stall = limits_.stall_limit, .whole = limits_.head_time_limit},
                            Clock::now());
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
    const Outcome filled = co_await Fill(&deadline, Outcome::kTooLarge);
    if (filled != Outcome::kDone) co_return filled;
  }
}

asio::awaitable<RequestReader::Outcome> RequestReader::ReadBody(bool keep) {
  BodySink::value_type& sink = parser_->get().body();
  sink.kept = keep ? &body_ : nullptr;
  parser_->eager(true);
  TransferDeadline deadline({.stall = limits_.stall_limit,
                             .min_rate = limits_.min_body_rate,
                             .grace = limits_.rate_grace},
                            Clock::now());
  std::size_t taken = 0;
  while (!parser_->is_done()) {
    if (buffer_.size() == 0) {
      const Outcome filled = co_await Fill(&deadline, Outcome::kMalformed);
      if (filled != Outcome::kDone) co_return filled;
      continue;
    }
    const std::size_t room = limits_.body_limit - taken;
    // A kept body's share grows by what is here to be taken, before it is
    // taken.
    const std::size_t wanted = taken + std::min(room, buffer_.size());
    if (keep) {
      const bool grown = co_await holder_.GrowAsOwner(
          std::bind_front(&ByteBudget::Share::GrowTo, &body_share_, wanted));
      if (!grown) co_return Outcome::kBusy;
    }
    sink.room = room;
    ErrorCode ec;
    const std::size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    taken += room - sink.room;
    if (keep) body_share_.ShrinkTo(taken);
    if (ec == http::error::need_buffer) {
      // More body came than the limit.
      cut_ = true;
      co_return Outcome::kDone;
    }
    if (ec == http::error::need_more || (!ec && used == 0)) {
      // A chunk-size line or the trailers are not all here yet; they must
      // fit in the buffer, which grows no further than the header limit.
      const Outcome filled = co_await Fill(&deadline, Outcome::kMalformed);
      if (filled != Outcome::kDone) co_return filled;
    } else if (ec) {
      co_return Outcome::kMalformed;
    }
  }
  (void)AccountBuffer();  // only shrinks: the body consumed what it held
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
  TransferDeadline deadline({.stall = limits_.stall_limit, .whole = limits_.stall_limit},
                            Clock::now());
  while (deadline.moved() < kDrainLimit) {
    auto [ec, n] = co_await ReadSomeBy(socket_, timer_, Prepare(kReadSize), deadline.Next());
    if (ec) break;
    deadline.Moved(n, Clock::now());
  }
  buffer_.consume(buffer_.size());
  buffer_.shrink_to_fit();
}

asio::awaitable<RequestReader::Outcome> RequestReader::Fill(TransferDeadline* deadline,
                                                            Outcome when_full) {
  if (buffer_.size() >= limits_.header_limit) co_return when_full;
  const asio::mutable_buffer into = Prepare(limits_.header_limit - buffer_.size());
  ErrorCode ec;
  std::size_t n = 0;
  if (deadline == nullptr) {
    std::tie(ec, n) = co_await socket_.async_read_some(into, kAwaitTuple);
  } else {
    std::tie(ec, n) = co_await ReadSomeBy(socket_, timer_, into, deadline->Next());
    deadline->Moved(n, Clock::now());
  }
  buffer_.commit(n);
  const bool accounted =
      co_await holder_.GrowAsOwner(std::bind_front(&RequestReader::AccountBuffer, this));
  if (!accounted) co_return Outcome::kBusy;
  if (ec == asio::error::timed_out) co_return Outcome::kStalled;
  if (ec) co_return Outcome::kClientGone;
  co_return Outcome::kDone;
}

asio::mutable_buffer RequestReader::Prepare(std::size_t most) {
  const std::size_t size = buffer_.size();
  std::size_t ask = buffer_.capacity() - size;
  if (ask == 0) ask = size == 0 ? allowance_ : std::min(size, kReadSize);
  ask = std::min(ask, most);
  // The buffer grows to what it is asked for, not (as it would) to twice
  // what it holds.
  const std::size_t limit = buffer_.max_size();
  buffer_.max_size(size + ask);
  const asio::mutable_buffer into = buffer_.prepare(ask);
  buffer_.max_size(limit);
  return into;
}

bool RequestReader::AccountBuffer() {
  const std::size_t held = buffer_.size() > allowance_ ? buffer_.size() - allowance_ : 0;
  if (held < buffer_share_.size()) buffer_share_.ShrinkTo(held);
  return buffer_share_.GrowTo(held);
}

void RequestReader::Trim() {
  (void)AccountBuffer();  // only shrinks: the buffer holds no more than before
  if (buffer_.capacity() > allowance_ && buffer_.size() <= allowance_) {
    // (Shrinking an empty buffer frees it.)
    buffer_.shrink_to_fit();
  }
}

}  // namespace corbastrine::httpserver
