#include "tests/support/raw_connection.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/system/system_error.hpp>
#include <boost/throw_exception.hpp>
#include <chrono>

namespace corbastrine::test_support {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;

// How long any one wait may go without progress.
constexpr std::chrono::seconds kPatience{10};

asio::io_context& ThreadContext() {
  thread_local asio::io_context context;
  return context;
}

// Runs the operation `start` begins on `socket` until it completes, or
// cancels it after kPatience (its error is then timed_out). Gives the bytes
// it moved.
template <class Start>
std::size_t Await(tcp::socket& socket, Start start, error_code& ec) {
  asio::io_context& context = ThreadContext();
  std::size_t moved = 0;
  bool done = false;
  // A connect reports only an error, while reads and writes add a byte count; the parameter pack
  // accepts both.
  start([&](const error_code& result, auto... count) {
    ec = result;
    ((moved = count), ...);
    done = true;
  });
  // A context that has run out of work counts as stopped, and run_for() would return at once
  // without this.
  context.restart();
  context.run_for(kPatience);
  if (!done) {
    error_code ignored;
    socket.cancel(ignored);
    if (ignored) socket.close(ignored);  // a cancellation the system cannot do
    context.restart();
    // The handler refers to this function's locals, so it has to run before they go. An operation
    // that completed just before the cancellation keeps its own result.
    context.run();
    if (ec == asio::error::operation_aborted) ec = asio::error::timed_out;
  }
  return moved;
}

// The socket as Beast reads from it, each read given kPatience.
struct PatientStream {
  tcp::socket& socket;

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, error_code& ec) {
    return Await(
        socket, [&](auto done) { socket.async_read_some(buffers, done); }, ec);
  }
  // Required of a stream Beast reads; the reads here all take `ec`.
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) boost::throw_exception(boost::system::system_error(ec));
    return n;
  }
};

}  // namespace

// Opens the socket ahead of Connect() so that the buffer limits can be set before the connection
// is made.
RawConnection::RawConnection() : socket_(ThreadContext()) {
  error_code ignored;
  socket_.open(tcp::v4(), ignored);
}

RawConnection::RawConnection(std::uint16_t port) : RawConnection() { Connect(port); }

bool RawConnection::Connect(std::uint16_t port) {
  const tcp::endpoint server(asio::ip::address_v4::loopback(), port);
  error_code ec;
  Await(
      socket_, [&](auto done) { socket_.async_connect(server, done); }, ec);
  connected_ = !ec;
  return connected_;
}

void RawConnection::LimitSendBuffer(int bytes) {
  error_code ignored;
  socket_.set_option(asio::socket_base::send_buffer_size(bytes), ignored);
}

void RawConnection::LimitReceiveBuffer(int bytes) {
  error_code ignored;
  socket_.set_option(asio::socket_base::receive_buffer_size(bytes), ignored);
}

bool RawConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    error_code ec;
    // A write may take only part of the bytes, and each part gets the full patience. On failure
    // earlier parts may already have gone out.
    const std::size_t n = Await(
        socket_, [&](auto done) { socket_.async_write_some(asio::buffer(bytes), done); }, ec);
    if (ec) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

// Closes one direction only: the server sees the end of input, but its replies can still be read.
void RawConnection::EndSending() {
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
}

bool RawConnection::Answered() {
  if (buffer_.size() != 0) return true;
  // A look without waiting: something to read, the end, or nothing yet.
  error_code ec;
  socket_.non_blocking(true, ec);
  char byte;
  // Peeking leaves the byte in place for the next real read.
  socket_.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, ec);
  error_code ignored;
  socket_.non_blocking(false, ignored);
  // The end of the stream or a reset counts as an answer too.
  return ec != asio::error::would_block;
}

std::expected<RawConnection::Reply, error_code> RawConnection::TryRead(bool to_head) {
  http::response_parser<http::string_body> parser;
  parser.skip(to_head);
  parser.body_limit(boost::none);
  PatientStream stream{socket_};
  error_code ec;
  http::read(stream, buffer_, parser, ec);
  if (ec) return std::unexpected(ec);
  return parser.release();
}

RawConnection::Reply RawConnection::Read(bool to_head) {
  std::expected<Reply, error_code> reply = TryRead(to_head);
  if (reply) return std::move(*reply);
  ADD_FAILURE() << "no reply: " << reply.error().message();
  Reply none;
  // No real reply has status 0, so later checks in the test, which goes on after ADD_FAILURE, do
  // not mistake this for one.
  none.result(0);
  return none;
}

RawConnection::Reply RawConnection::Exchange(std::string_view request) {
  if (!Send(request)) {
    ADD_FAILURE() << "the request could not be sent";
    Reply none;
    none.result(0);
    return none;
  }
  return Read();
}

std::optional<std::string> RawConnection::ReadToEnd() {
  std::string received(static_cast<const char*>(buffer_.data().data()), buffer_.size());
  buffer_.clear();
  char chunk[4096];
  for (;;) {
    error_code ec;
    const std::size_t n = Await(
        socket_, [&](auto done) { socket_.async_read_some(asio::buffer(chunk), done); }, ec);
    received.append(chunk, n);
    if (ec == asio::error::timed_out) return std::nullopt;
    if (ec) return received;  // closed, or reset after its last reply
  }
}

std::optional<std::size_t> RawConnection::DropToEnd() {
  std::size_t received = buffer_.size();
  buffer_.clear();
  char chunk[16384];
  for (;;) {
    error_code ec;
    received += Await(
        socket_, [&](auto done) { socket_.async_read_some(asio::buffer(chunk), done); }, ec);
    if (ec == asio::error::timed_out) return std::nullopt;
    if (ec) return received;
  }
}

// True only if the end comes with no further byte, buffered ones included; a connection still open
// after the wait gives nullopt and so false.
bool RawConnection::ClosedByServer() { return ReadToEnd() == std::optional<std::string>(""); }

void RawConnection::Close() {
  error_code ignored;
  socket_.close(ignored);
  connected_ = false;
}

// Splits back-to-back replies and stops at the first incomplete or malformed one: a 200, a 404 and
// half of a third give {200, 404}.
std::vector<int> ReplyStatuses(std::string_view bytes) {
  std::vector<int> statuses;
  while (!bytes.empty()) {
    http::response_parser<http::string_body> parser;
    // Makes one put() go on into the body instead of stopping after the header.
    parser.eager(true);
    error_code ec;
    const std::size_t used = parser.put(asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec || !parser.is_done()) break;
    statuses.push_back(parser.get().result_int());
    bytes.remove_prefix(used);
  }
  return statuses;
}

}  // namespace corbastrine::test_support
