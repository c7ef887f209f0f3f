#include "internal/httpserver/reply_writer.h"

#include <algorithm>
#include <array>
#include <boost/asio/error.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <tuple>
#include <utility>

#include "internal/httpserver/limits/timed_io.h"
#include "internal/httpserver/replies.h"
#include "internal/platform/files/file_span.h"
#include "internal/timefmt/timestamp.h"

namespace corbastrine::httpserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using ErrorCode = boost::system::error_code;
using Clock = std::chrono::steady_clock;

// The status line and headers of `reply`, with Date, Content-Length (as
// `length`) and Connection added, as they go on the wire.
std::string HeadText(const Response& reply, ReplyWriter::Form form, std::uint64_t length) {
  http::response<http::empty_body> message;
  message.version(form.version == 10 ? 10 : 11);
  message.result(
      static_cast<unsigned>(reply.status >= 100 && reply.status <= 999 ? reply.status : 500));
  for (const auto& [name, value] : reply.headers) message.insert(name, value);
  message.set(http::field::date, timefmt::FormatHTTPDate(std::time(nullptr)));
  message.content_length(length);
  message.keep_alive(form.keep_alive);

  http::response_serializer<http::empty_body> serializer(message);
  serializer.split(true);
  std::string text;
  ErrorCode ec;
  while (!ec && !serializer.is_header_done()) {
    serializer.next(ec, [&](ErrorCode&, const auto& buffers) {
      std::size_t bytes = 0;
      for (const asio::const_buffer buffer : beast::buffers_range_ref(buffers)) {
        text.append(static_cast<const char*>(buffer.data()), buffer.size());
        bytes += buffer.size();
      }
      serializer.consume(bytes);
    });
  }
  return text;
}

// Bytes given to one write that waits for room at most. A completion port
// (Windows) completes a write only once all of it is taken, and the
// progress a reply makes is seen only as writes complete.
constexpr std::size_t kWriteChunk = 64 * 1024;

// The first `most` bytes of `buffers`.
std::array<asio::const_buffer, 2> Prefix(std::array<asio::const_buffer, 2> buffers,
                                         std::size_t most) {
  for (asio::const_buffer& buffer : buffers) {
    buffer = asio::buffer(buffer, most);
    most -= buffer.size();
  }
  return buffers;
}

bool WouldBlock(const ErrorCode& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

}  // namespace

ReplyWriter::ReplyWriter(asio::ip::tcp::socket& socket, ByteBudget::Holder& holder, Limits limits)
    : socket_(socket),
      holder_(holder),
      limits_(limits),
      timer_(socket.get_executor()),
      reserved_(holder) {
#ifndef _WIN32
  // Writes are tried at once, and waited for only when the socket has no
  // room: most replies then go in one call, with no timer set. (Not on
  // Windows, where writes go through the completion port, and one to a
  // socket in non-blocking mode has been seen to stall under wine.)
  ErrorCode ec;
  socket_.non_blocking(true, ec);
  non_blocking_ = !ec;
#endif
}

bool ReplyWriter::Reserve(std::size_t expected_body) {
  reserved_.ShrinkTo(0);
  return expected_body <= kAllowance || reserved_.GrowTo(expected_body - kAllowance);
}

asio::awaitable<ReplyWriter::Written> ReplyWriter::Send(Response reply, Form form,
                                                        std::function<void(int)> sending) {
  const std::uint64_t length = reply.file ? reply.file->left() : reply.body.size();
  const std::string head = HeadText(reply, form, length);
  // A body that will not be sent is not held while the headers go.
  if (form.head_only || reply.file) std::string().swap(reply.body);

  ByteBudget::Share share = std::move(reserved_);
  reserved_ = ByteBudget::Share(holder_);
  const std::size_t held = head.size() + reply.body.size();
  const std::size_t beyond = held > kAllowance ? held - kAllowance : 0;
  share.ShrinkTo(beyond);
  const bool fits =
      co_await holder_.GrowAsOwner(std::bind_front(&ByteBudget::Share::GrowTo, &share, beyond));
  if (!fits) {
    share.ShrinkTo(0);
    reply = {};
    const Response busy = ServiceUnavailable();
    if (sending) sending(busy.status);
    const std::string busy_head =
        HeadText(busy, {.version = form.version, .keep_alive = false}, busy.body.size());
    TransferDeadline deadline = NewDeadline();
    const bool sent = co_await WriteAll(asio::buffer(busy_head), asio::buffer(busy.body), deadline);
    co_return sent ? Written::kRefused : Written::kFailed;
  }

  if (sending) sending(reply.status);
  TransferDeadline deadline = NewDeadline();
  bool sent = co_await WriteAll(asio::buffer(head), asio::buffer(reply.body), deadline);
  if (sent && reply.file && !form.head_only) sent = co_await WriteFile(reply, deadline);
  co_return sent ? Written::kWhole : Written::kFailed;
}

asio::awaitable<bool> ReplyWriter::SendRaw(std::string_view bytes) {
  TransferDeadline deadline = NewDeadline();
  const bool sent = co_await WriteAll(asio::buffer(bytes), asio::const_buffer(), deadline);
  co_return sent;
}

asio::awaitable<bool> ReplyWriter::WriteAll(asio::const_buffer first, asio::const_buffer second,
                                            TransferDeadline& deadline) {
  std::array<asio::const_buffer, 2> buffers{first, second};
  // At once first, which is enough for most replies; then, for what the
  // socket could not take, writes that wait for room.
  bool waited = !non_blocking_;
  while (buffers[0].size() + buffers[1].size() > 0) {
    ErrorCode ec;
    std::size_t n = 0;
    if (!waited) {
      n = socket_.write_some(buffers, ec);
      if (WouldBlock(ec)) {
        waited = true;
        continue;
      }
    } else {
      std::tie(ec, n) =
          co_await WriteSomeBy(socket_, timer_, Prefix(buffers, kWriteChunk), deadline.Next());
    }
    if (ec) co_return false;
    deadline.Moved(n, Clock::now());
    for (asio::const_buffer& buffer : buffers) {
      const std::size_t used = std::min(n, buffer.size());
      buffer += used;
      n -= used;
    }
  }
  co_return true;
}

// The span goes straight from the file whenever the socket can take more.
// False when the client is gone or too slow, or the file ended early; the
// connection must then close, since the promised length was not sent.
asio::awaitable<bool> ReplyWriter::WriteFile(Response& reply, TransferDeadline& deadline) {
  platform::FileSpan& file = *reply.file;
  if (!non_blocking_) co_return false;  // spans are sent by non-blocking calls only
  while (file.left() > 0) {
    const std::uint64_t before = file.left();
    switch (file.SendTo(static_cast<std::uintptr_t>(socket_.native_handle()))) {
      case platform::FileSpan::Sent::kSome:
        deadline.Moved(static_cast<std::size_t>(before - file.left()), Clock::now());
        break;
      case platform::FileSpan::Sent::kWouldBlock:
        if (co_await WaitBy(socket_, timer_, asio::ip::tcp::socket::wait_write, deadline.Next())) {
          co_return false;
        }
        break;
      case platform::FileSpan::Sent::kFailed:
        co_return false;
    }
  }
  co_return true;
}

TransferDeadline ReplyWriter::NewDeadline() const {
  return TransferDeadline(
      {.stall = limits_.stall_limit, .min_rate = limits_.min_rate, .grace = limits_.rate_grace},
      Clock::now());
}

}  // namespace corbastrine::httpserver
