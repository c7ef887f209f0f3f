#include "internal/agent/http_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/append.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "internal/agent/clean_path.h"
#include "internal/agent/loopback_guard.h"
#include "internal/logging/logger.h"
#include "internal/platform/file_span.h"
#include "internal/platform/limits.h"

namespace corbastrine::agent {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;
using RequestHeader = http::request_header<>;

constexpr auto kAwaitTuple = asio::as_tuple(asio::use_awaitable);

// Threads that read requests and write replies, each connection on one at a
// time.
constexpr int kIoThreads = 2;
// Threads for slow routes. A deferred handler returns while it waits (for a
// probe another request started), so two are enough: under a burst of
// updates one runs the probes and the saves, the other takes new requests.
constexpr int kSlowPoolThreads = 2;
// Accept failures (out of descriptors, most often) are retried after a pause
// that doubles from the first to the last.
constexpr std::chrono::milliseconds kFirstAcceptPause{5};
constexpr std::chrono::milliseconds kLastAcceptPause{1000};
// The liveness probe's last answer while not serving (see ProbeIo).
constexpr std::chrono::steady_clock::rep kNotServing = 0;
// Body bytes handed to the parser per read.
constexpr std::size_t kBodyChunk = 16 * 1024;
// What a closing connection still reads from its client, at most (see
// CloseGracefully).
constexpr std::size_t kDrainLimit = 1 << 20;

// The value of a Date header: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string HttpDate(std::time_t now) {
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  using namespace std::chrono;
  const sys_seconds instant{seconds{now}};
  const sys_days date = floor<days>(instant);
  const year_month_day ymd{date};
  const hh_mm_ss time{instant - date};
  char text[64];
  const int n = std::snprintf(
      text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
      kDays[weekday{date}.c_encoding() % 7], static_cast<unsigned>(ymd.day()),
      kMonths[(static_cast<unsigned>(ymd.month()) + 11) % 12], static_cast<int>(ymd.year()),
      static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
      static_cast<int>(time.seconds().count()));
  return std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string HostPort(std::string_view address, std::uint16_t port) {
  const std::string host = address.find(':') == std::string_view::npos
                               ? std::string(address)
                               : "[" + std::string(address) + "]";
  return host + ":" + std::to_string(port);
}

std::string PauseText(std::chrono::milliseconds pause) {
  if (pause.count() % 1000 == 0) return std::to_string(pause.count() / 1000) + "s";
  return std::to_string(pause.count()) + "ms";
}

std::string HtmlEscape(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&#34;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

Response PlainText(int status, std::string body) {
  Response reply;
  reply.status = status;
  reply.SetHeader("Content-Type", "text/plain; charset=utf-8");
  reply.body = std::move(body);
  return reply;
}

Response NotFound() {
  Response reply = PlainText(404, "404 page not found\n");
  reply.SetHeader("X-Content-Type-Options", "nosniff");
  return reply;
}

Response MovedPermanently(std::string_view method, const std::string& location) {
  Response reply;
  reply.status = 301;
  reply.SetHeader("Location", location);
  if (method == "GET" || method == "HEAD") {
    reply.SetHeader("Content-Type", "text/html; charset=utf-8");
    reply.body = "<a href=\"" + HtmlEscape(location) + "\">Moved Permanently</a>.\n\n";
  }
  return reply;
}

// Accept failures that come and go (descriptors or memory run out, a client
// gave up before it was accepted) rather than ones that end serving.
bool IsPassingAcceptError(const ErrorCode& ec) {
#ifdef _WIN32
  // Winsock's codes, which Asio reports on Windows; ERROR_NETNAME_DELETED is
  // how an accept completes when the client left first.
  static constexpr std::array kPassing = {WSAEMFILE,
                                          WSAENOBUFS,
                                          WSAECONNABORTED,
                                          WSAECONNRESET,
                                          WSAEWOULDBLOCK,
                                          WSAEINTR,
                                          WSAETIMEDOUT,
                                          WSAENETDOWN,
                                          WSAEHOSTDOWN,
                                          WSAEHOSTUNREACH,
                                          WSAENETUNREACH,
                                          static_cast<int>(ERROR_NETNAME_DELETED),
                                          static_cast<int>(ERROR_NOT_ENOUGH_MEMORY)};
#else
  static constexpr std::array kPassing = {
      EMFILE,      ENFILE,    ENOBUFS, ENOMEM,       ECONNABORTED, ECONNRESET,
      EAGAIN,      EINTR,     EPERM,   ETIMEDOUT,    EPROTO,       ENETDOWN,
      ENOPROTOOPT, EHOSTDOWN, ENONET,  EHOSTUNREACH, EOPNOTSUPP,   ENETUNREACH};
#endif
  return ec.category() == boost::system::system_category() &&
         std::ranges::find(kPassing, ec.value()) != kPassing.end();
}

// Whether a read failed on what the client sent rather than on the connection.
bool IsMalformed(const ErrorCode& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::partial_message && ec != http::error::end_of_stream;
}

// Whether every Host and every Origin the request carries is a loopback one.
bool FromLoopback(const RequestHeader& header) {
  const auto all_pass = [&header](http::field name, bool (*check)(std::string_view)) {
    const auto [first, last] = header.equal_range(name);
    return std::all_of(first, last, [check](const auto& f) { return check(f.value()); });
  };
  return all_pass(http::field::host, IsLoopbackHost) &&
         all_pass(http::field::origin, IsLoopbackOrigin);
}

// Whether the request's body is framed in the one way that leaves no doubt
// where it ends: by Content-Length, or by a single "chunked" coding alone
// (the parser itself refuses the two together). With any other
// Transfer-Encoding the parser would fall back to Content-Length or to no
// body at all, while the client, or a proxy before us, may read the same
// bytes otherwise: the way a second request is smuggled inside the first.
bool HasPlainFraming(const RequestHeader& header) {
  const auto [first, last] = header.equal_range(http::field::transfer_encoding);
  if (first == last) return true;
  if (std::next(first) != last) return false;
  std::string_view coding = first->value();
  const std::size_t begin = coding.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return false;
  coding = coding.substr(begin, coding.find_last_not_of(" \t") - begin + 1);
  return beast::iequals(coding, "chunked");
}

// Called in a catch block: logs the exception a handler threw and gives the
// reply in its place. An exception must not cross into the server.
Response HandlerFailed(const std::string& path) {
  std::string why;
  try {
    throw;
  } catch (const std::exception& e) {
    why = std::string(": ") + e.what();
  } catch (...) {
  }
  logging::Log("http: handler for " + path + " failed" + why);
  return PlainText(500, "500 Internal Server Error\n");
}

asio::awaitable<Response> RunHandler(const Handler& handler, Request request) {
  Response reply;
  try {
    reply = handler(request);
  } catch (...) {
    reply = HandlerFailed(request.path);
  }
  co_return reply;
}

// A Responder that resumes the request's coroutine, on its own executor,
// with the first reply it is given; dropped unanswered, with a 500.
template <class Completion>
Responder MakeResponder(Completion completion) {
  class Once {
   public:
    explicit Once(Completion completion) : completion_(std::move(completion)) {}
    ~Once() { Answer(PlainText(500, "500 Internal Server Error\n")); }
    Once(const Once&) = delete;
    Once& operator=(const Once&) = delete;

    void Answer(Response reply) {
      if (answered_.exchange(true)) return;
      asio::post(asio::append(std::move(completion_), std::move(reply)));
    }

   private:
    std::atomic<bool> answered_ = false;
    Completion completion_;
  };
  auto once = std::make_shared<Once>(std::move(completion));
  return [once](Response reply) { once->Answer(std::move(reply)); };
}

}  // namespace

class HttpServer::Impl {
 public:
  Impl(ServerOptions options, std::vector<Route> routes)
      : options_(std::move(options)), routes_(std::move(routes)) {
    platform::RaiseDescriptorLimit();
  }

  base::Status Listen() {
    const std::string context = "listen tcp " + HostPort(options_.address, options_.port) + ": ";
    ErrorCode ec;
    const asio::ip::address address = asio::ip::make_address(options_.address, ec);
    if (ec) return base::Fail(context + "invalid address");
    const tcp::endpoint endpoint(address, options_.port);
    // Address reuse lets a restarted agent bind while old connections of the
    // previous run linger; an address that another socket listens on still
    // fails to bind.
    if (acceptor_.open(endpoint.protocol(), ec); ec) {
      return base::Fail(context + "socket: " + ec.message());
    }
#ifdef _WIN32
    // Windows' SO_REUSEADDR would let a second socket bind the same address
    // while this one listens; exclusive use makes that bind fail instead.
    using ExclusiveAddressUse =
        asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    if (acceptor_.set_option(ExclusiveAddressUse(true), ec); ec) {
      return Abandon(context + "setsockopt: " + ec.message());
    }
#else
    if (acceptor_.set_option(tcp::acceptor::reuse_address(true), ec); ec) {
      return Abandon(context + "setsockopt: " + ec.message());
    }
#endif
    if (acceptor_.bind(endpoint, ec); ec) return Abandon(context + "bind: " + ec.message());
    if (acceptor_.listen(asio::socket_base::max_listen_connections, ec); ec) {
      return Abandon(context + "listen: " + ec.message());
    }
    port_ = acceptor_.local_endpoint(ec).port();
    return base::Ok();
  }

  std::uint16_t Port() const { return port_; }

  base::Status Serve() {
    if (!acceptor_.is_open()) return base::Fail("http: Serve called before Listen");
    asio::co_spawn(accept_strand_, AcceptLoop(),
                   [this](std::exception_ptr failure, base::Status result) {
                     if (failure) result = base::Fail("http: accept loop failed");
                     // On Windows the accept that Stop aborted may still complete here
                     // before the loop stops; that is the server closing, not a failure.
                     if (!result && !stopped_) {
                       failure_ = result.error();
                       Stop();
                     }
                   });
    io_answered_ = std::chrono::steady_clock::now().time_since_epoch().count();
    std::vector<std::thread> others;
    for (int i = 1; i < kIoThreads; ++i) {
      try {
        others.emplace_back([this] { ioc_.run(); });
      } catch (const std::system_error&) {
        break;  // fewer threads serve all the same
      }
    }
    ioc_.run();
    for (std::thread& other : others) other.join();
    io_answered_ = kNotServing;
    // No thread runs a session now: the connections still open are closed
    // here, and their sessions end with the I/O context.
    {
      ErrorCode ignored;
      const std::lock_guard lock(sessions_lock_);
      for (tcp::socket* socket : sessions_) socket->close(ignored);
    }
    if (failure_) return base::Fail(failure_->message);
    return base::Fail("http: Server closed");
  }

  void Shutdown() {
    asio::post(accept_strand_, [this] { Stop(); });
  }

  // One probe at a time: while the I/O threads are stuck, asking again adds
  // none.
  std::optional<std::chrono::steady_clock::time_point> ProbeIo() {
    using Clock = std::chrono::steady_clock;
    const Clock::rep answered = io_answered_.load();
    if (answered == kNotServing) return std::nullopt;
    if (!io_probe_pending_.exchange(true)) {
      asio::post(ioc_, [this] {
        io_answered_ = Clock::now().time_since_epoch().count();
        io_probe_pending_ = false;
      });
    }
    return Clock::time_point(Clock::duration(answered));
  }

 private:
  // The body of a request as far as it was kept.
  struct Body {
    std::string bytes;
    bool cut = false;  // more followed than the limit let through
  };
  enum class BodyRead { kDone, kClientGone, kMalformed };

  // A session's socket is known to the server while the session lives, so
  // that Stop can close it.
  class Registration {
   public:
    Registration(Impl& server, tcp::socket* socket) : server_(server), socket_(socket) {
      const std::lock_guard lock(server_.sessions_lock_);
      server_.sessions_.insert(socket_);
    }
    ~Registration() {
      const std::lock_guard lock(server_.sessions_lock_);
      server_.sessions_.erase(socket_);
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

   private:
    Impl& server_;
    tcp::socket* socket_;
  };

  base::Status Abandon(std::string message) {
    ErrorCode ignored;
    acceptor_.close(ignored);
    return base::Fail(std::move(message));
  }

  // On the accept strand: closes the listener and ends Serve, which then
  // closes every connection.
  void Stop() {
    stopped_ = true;
    ErrorCode ignored;
    acceptor_.close(ignored);
    accept_pause_.cancel();
    ioc_.stop();
  }

  asio::awaitable<base::Status> AcceptLoop() {
    std::chrono::milliseconds pause{0};
    for (;;) {
      // Each connection on a strand of its own: the I/O threads serve
      // different connections at once, never one connection from two.
      auto [ec, socket] = co_await acceptor_.async_accept(asio::make_strand(ioc_), kAwaitTuple);
      if (!ec) {
        pause = std::chrono::milliseconds{0};
        const auto strand = socket.get_executor();
        asio::co_spawn(strand, Session(std::move(socket)), asio::detached);
        continue;
      }
      const std::string failure =
          "accept tcp " + HostPort(options_.address, port_) + ": accept: " + ec.message();
      if (!acceptor_.is_open() || !IsPassingAcceptError(ec)) co_return base::Fail(failure);
      pause = pause.count() == 0 ? kFirstAcceptPause : std::min(pause * 2, kLastAcceptPause);
      logging::Log("http: Accept error: " + failure + "; retrying in " + PauseText(pause));
      accept_pause_.expires_after(pause);
      (void)co_await accept_pause_.async_wait(kAwaitTuple);
    }
  }

  // One connection: its requests one after another until either side ends
  // it.
  asio::awaitable<void> Session(tcp::socket socket) {
    const Registration registration(*this, &socket);
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::buffer_body> parser;
      parser.header_limit(static_cast<std::uint32_t>(
          std::min<std::size_t>(options_.header_limit, std::numeric_limits<std::uint32_t>::max())));
      parser.body_limit(boost::none);  // cut by Session itself, see ReadBody

      auto [read_error, unused] =
          co_await http::async_read_header(socket, buffer, parser, kAwaitTuple);
      if (read_error) {
        if (read_error == http::error::header_limit) {
          co_await Refuse(socket, 431, "431 Request Header Fields Too Large\n");
        } else if (IsMalformed(read_error)) {
          co_await Refuse(socket, 400, "400 Bad Request\n");
        }
        co_return;
      }

      const RequestHeader& header = parser.get();
      if (!HasPlainFraming(header)) {
        co_await Refuse(socket, 400, "400 Bad Request\n");
        co_return;
      }
      if (header.version() >= 11 && !parser.is_done() &&
          beast::iequals(header[http::field::expect], "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [write_error, written] =
            co_await asio::async_write(socket, asio::buffer(kContinue), kAwaitTuple);
        if (write_error) co_return;
      }

      Body body;
      const BodyRead body_read = co_await ReadBody(socket, buffer, parser, body);
      if (body_read == BodyRead::kMalformed) co_await Refuse(socket, 400, "400 Bad Request\n");
      if (body_read != BodyRead::kDone) co_return;

      Response reply = co_await Answer(header, std::move(body.bytes));
      const bool keep_alive = parser.keep_alive() && !body.cut;
      const bool sent = co_await Send(socket, std::move(reply), header.method() == http::verb::head,
                                      header.version(), keep_alive);
      if (!sent) co_return;
      if (!keep_alive) {
        co_await CloseGracefully(socket);
        co_return;
      }
      // An idle connection keeps no buffer space.
      if (buffer.size() == 0) buffer.shrink_to_fit();
    }
  }

  // Reads the body, keeping up to the body limit. Once the limit is reached,
  // one more byte is asked for to tell a body of exactly the limit from a
  // longer one, and reading stops there.
  asio::awaitable<BodyRead> ReadBody(tcp::socket& socket, beast::flat_buffer& buffer,
                                     http::request_parser<http::buffer_body>& parser, Body& body) {
    std::string chunk;
    if (!parser.is_done()) chunk.resize(kBodyChunk);
    while (!parser.is_done()) {
      const std::size_t room = options_.body_limit - body.bytes.size();
      const std::size_t ask = room == 0 ? 1 : std::min(room, chunk.size());
      parser.get().body().data = chunk.data();
      parser.get().body().size = ask;
      auto [ec, unused] = co_await http::async_read(socket, buffer, parser, kAwaitTuple);
      if (ec == http::error::need_buffer) ec = {};
      if (IsMalformed(ec)) co_return BodyRead::kMalformed;
      if (ec) co_return BodyRead::kClientGone;
      const std::size_t got = ask - parser.get().body().size;
      if (room == 0 && got > 0) {
        body.cut = true;
        break;
      }
      body.bytes.append(chunk.data(), got);
    }
    co_return BodyRead::kDone;
  }

  // The reply to a request that was read whole (or as far as kept).
  asio::awaitable<Response> Answer(const RequestHeader& header, std::string body) {
    if (!FromLoopback(header)) co_return PlainText(403, "forbidden");
    const std::string_view method = header.method_string();
    const std::optional<Target> target = SplitTarget(header.target());
    if (!target) co_return PlainText(400, "400 Bad Request\n");
    std::optional<std::string> path = DecodePath(target->path);
    if (!path) co_return PlainText(400, "400 Bad Request\n");
    if (std::string clean = CleanPath(*path); clean != *path) {
      std::string location = EscapePath(clean);
      if (!target->query.empty()) location += "?" + std::string(target->query);
      co_return MovedPermanently(method, location);
    }
    const auto route = std::ranges::find(routes_, *path, &Route::path);
    if (route == routes_.end()) co_return NotFound();

    Request request{.method = std::string(method),
                    .path = std::move(*path),
                    .query = std::string(target->query),
                    .body = std::move(body)};
    if (route->deferred) {
      Response reply = co_await AwaitDeferred(*route, std::move(request));
      co_return reply;
    }
    // A quick handler runs right here on the connection's I/O thread: handing
    // it to another thread and back would cost more than the handler.
    if (!route->slow) {
      Response reply = co_await RunHandler(route->handler, std::move(request));
      co_return reply;
    }
    Response reply = co_await asio::co_spawn(
        slow_pool_, RunHandler(route->handler, std::move(request)), asio::use_awaitable);
    co_return reply;
  }

  // Starts a deferred handler on the slow pool and waits for its answer.
  asio::awaitable<Response> AwaitDeferred(const Route& route, Request request) {
    auto start = [this, &route](auto completion, Request request) {
      asio::post(slow_pool_, [&route, request = std::move(request),
                              reply = MakeResponder(std::move(completion))] {
        try {
          route.deferred(request, reply);
        } catch (...) {
          reply(HandlerFailed(request.path));
        }
      });
    };
    Response reply = co_await asio::async_initiate<decltype(asio::use_awaitable), void(Response)>(
        start, asio::use_awaitable, std::move(request));
    co_return reply;
  }

  // The reply's status line and headers, with Date, Content-Length and
  // Connection added.
  template <class Body>
  static void SetHeader(http::response<Body>& message, const Response& reply, unsigned version,
                        bool keep_alive, std::uint64_t length) {
    message.version(version == 10 ? 10 : 11);
    message.result(
        static_cast<unsigned>(reply.status >= 100 && reply.status <= 999 ? reply.status : 500));
    for (const auto& [name, value] : reply.headers) message.insert(name, value);
    message.set(http::field::date, HttpDate(std::time(nullptr)));
    message.content_length(length);
    message.keep_alive(keep_alive);
  }

  // Writes a reply; false when the client is gone.
  asio::awaitable<bool> Send(tcp::socket& socket, Response reply, bool head_only, unsigned version,
                             bool keep_alive) {
    if (reply.file) {
      // (Not "co_return co_await": g++ 12 miscompiles it.)
      const bool sent = co_await SendFile(socket, std::move(reply), head_only, version, keep_alive);
      co_return sent;
    }
    http::response<http::string_body> message;
    SetHeader(message, reply, version, keep_alive, reply.body.size());
    message.body() = std::move(reply.body);

    ErrorCode ec;
    if (head_only) {
      http::response_serializer<http::string_body> serializer(message);
      std::tie(ec, std::ignore) =
          co_await http::async_write_header(socket, serializer, kAwaitTuple);
    } else {
      std::tie(ec, std::ignore) = co_await http::async_write(socket, message, kAwaitTuple);
    }
    co_return !ec;
  }

  // Writes a reply whose body is a file span: the headers through Beast, then
  // the span straight from the file whenever the socket can take more. False
  // when the client is gone or the file ended early; the connection must then
  // close, since the promised length was not sent.
  asio::awaitable<bool> SendFile(tcp::socket& socket, Response reply, bool head_only,
                                 unsigned version, bool keep_alive) {
    platform::FileSpan& file = *reply.file;
    http::response<http::empty_body> message;
    SetHeader(message, reply, version, keep_alive, file.left());
    http::response_serializer<http::empty_body> serializer(message);
    auto [ec, unused] = co_await http::async_write_header(socket, serializer, kAwaitTuple);
    if (ec) co_return false;
    if (head_only) co_return true;
    socket.native_non_blocking(true, ec);
    if (ec) co_return false;
    while (file.left() > 0) {
      switch (file.SendTo(static_cast<std::uintptr_t>(socket.native_handle()))) {
        case platform::FileSpan::Sent::kSome:
          break;
        case platform::FileSpan::Sent::kWouldBlock:
          std::tie(ec) = co_await socket.async_wait(tcp::socket::wait_write, kAwaitTuple);
          if (ec) co_return false;
          break;
        case platform::FileSpan::Sent::kFailed:
          co_return false;
      }
    }
    co_return true;
  }

  // Answers a request that cannot be served and ends the connection.
  asio::awaitable<void> Refuse(tcp::socket& socket, int status, std::string_view body) {
    Response reply = PlainText(status, std::string(body));
    const bool sent = co_await Send(socket, std::move(reply), false, 11, false);
    if (sent) co_await CloseGracefully(socket);
  }

  // Ends a connection after its last reply. Closing a socket with unread
  // input resets the connection, and the client may then lose the reply it
  // has not read yet; so the sending side is shut first and what the client
  // still sends is read and dropped until it closes too.
  static asio::awaitable<void> CloseGracefully(tcp::socket& socket) {
    ErrorCode ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    std::array<char, 4096> scratch;
    for (std::size_t drained = 0; drained < kDrainLimit;) {
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(scratch), kAwaitTuple);
      if (ec) break;
      drained += n;
    }
    socket.close(ignored);
  }

  // Declared in this order so that the pool is joined first, then the I/O
  // context destroys the sessions it still holds, which unregister from
  // sessions_.
  const ServerOptions options_;
  const std::vector<Route> routes_;
  std::mutex sessions_lock_;
  std::unordered_set<tcp::socket*> sessions_;
  std::optional<base::Error> failure_;  // accept strand only
  bool stopped_ = false;                // accept strand only
  std::atomic<std::uint16_t> port_ = 0;
  std::atomic<std::chrono::steady_clock::rep> io_answered_ = kNotServing;  // see ProbeIo
  std::atomic<bool> io_probe_pending_ = false;
  asio::io_context ioc_{kIoThreads};
  asio::strand<asio::io_context::executor_type> accept_strand_ = asio::make_strand(ioc_);
  tcp::acceptor acceptor_{accept_strand_};
  asio::steady_timer accept_pause_{accept_strand_};
  asio::thread_pool slow_pool_{kSlowPoolThreads};
};

HttpServer::HttpServer(ServerOptions options, std::vector<Route> routes)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(routes))) {}

HttpServer::~HttpServer() { impl_->Shutdown(); }

base::Status HttpServer::Listen() { return impl_->Listen(); }
std::uint16_t HttpServer::Port() const { return impl_->Port(); }
base::Status HttpServer::Serve() { return impl_->Serve(); }
void HttpServer::Shutdown() { impl_->Shutdown(); }
std::optional<std::chrono::steady_clock::time_point> HttpServer::ProbeIo() {
  return impl_->ProbeIo();
}

}  // namespace corbastrine::agent
