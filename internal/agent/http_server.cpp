#include "internal/agent/http_server.h"

#include <algorithm>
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
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <ctime>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "internal/agent/admission.h"
#include "internal/agent/byte_budget.h"
#include "internal/agent/log_throttle.h"
#include "internal/agent/replies.h"
#include "internal/agent/request_reader.h"
#include "internal/base/mutex.h"
#include "internal/logging/logger.h"
#include "internal/platform/file_span.h"
#include "internal/platform/limits.h"
#include "internal/platform/listen_socket.h"
#include "internal/timefmt/timestamp.h"

namespace corbastrine::agent {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;
using RequestHeader = http::request_header<>;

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
  return InternalError();
}

// One end of a connection as the system's tables name it: a client of an
// IPv6 socket that reached an IPv4 address shows as IPv4-mapped, and is
// found under IPv4.
platform::TcpEnd End(const tcp::endpoint& endpoint) {
  platform::TcpEnd end{.port = endpoint.port()};
  asio::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), end.address.begin());
  } else {
    end.ipv6 = true;
    const auto bytes = address.to_v6().to_bytes();
    std::copy(bytes.begin(), bytes.end(), end.address.begin());
  }
  return end;
}

using Identify =
    std::function<std::optional<platform::PeerAccount>(const platform::TcpConnection&)>;

asio::awaitable<std::optional<platform::PeerAccount>> RunIdentify(const Identify& identify,
                                                                  platform::TcpConnection c) {
  std::optional<platform::PeerAccount> account;
  try {
    account = identify(c);
  } catch (...) {
    // Nobody known: only the key lets a change in.
  }
  co_return account;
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
    ~Once() { Answer(InternalError()); }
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
    if (options_.listener) return Adopt(context, endpoint);
    if (acceptor_.open(endpoint.protocol(), ec); ec) {
      return base::Fail(context + "socket: " + ec.message());
    }
    if (auto set = platform::SetListenerAddressUse(acceptor_.native_handle()); !set) {
      return Abandon(context + set.error().message);
    }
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
      const base::MutexLock lock(sessions_lock_);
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
  using Outcome = RequestReader::Outcome;

  // A session's socket is known to the server while the session lives, so
  // that Stop can close it.
  class Registration {
   public:
    Registration(Impl& server, tcp::socket* socket) : server_(server), socket_(socket) {
      const base::MutexLock lock(server_.sessions_lock_);
      server_.sessions_.insert(socket_);
    }
    ~Registration() {
      const base::MutexLock lock(server_.sessions_lock_);
      server_.sessions_.erase(socket_);
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

   private:
    Impl& server_;
    tcp::socket* socket_;
  };

  // Serves the socket the service manager holds for the agent, once it is
  // known to listen where the agent would.
  base::Status Adopt(const std::string& context, const tcp::endpoint& endpoint) {
    const std::uintptr_t native = *options_.listener;
    if (auto checked = platform::CheckListener(native, options_.address, options_.port); !checked) {
      return base::Fail(context +
                        "the socket passed by the service manager: " + checked.error().message);
    }
    ErrorCode ec;
    if (acceptor_.assign(endpoint.protocol(),
                         static_cast<tcp::acceptor::native_handle_type>(native), ec);
        ec) {
      return base::Fail(context + "the socket passed by the service manager: " + ec.message());
    }
    port_ = acceptor_.local_endpoint(ec).port();
    return base::Ok();
  }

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
        LogHeldBack(accept_log_.TakeHeldBack(LogThrottle::Clock::now()));
        const auto strand = socket.get_executor();
        asio::co_spawn(strand, Session(std::move(socket)), asio::detached);
        continue;
      }
      const std::string failure =
          "accept tcp " + HostPort(options_.address, port_) + ": accept: " + ec.message();
      const bool passing = ec.category() == boost::system::system_category() &&
                           platform::IsPassingAcceptError(ec.value());
      if (!acceptor_.is_open() || !passing) co_return base::Fail(failure);
      pause = pause.count() == 0 ? kFirstAcceptPause : std::min(pause * 2, kLastAcceptPause);
      const LogThrottle::Verdict verdict = accept_log_.Admit(LogThrottle::Clock::now());
      LogHeldBack(verdict.held_back);
      if (verdict.log) {
        logging::Log("http: Accept error: " + failure + "; retrying in " + PauseText(pause));
      }
      accept_pause_.expires_after(pause);
      (void)co_await accept_pause_.async_wait(kAwaitTuple);
    }
  }

  static void LogHeldBack(std::uint64_t held_back) {
    if (held_back == 0) return;
    logging::Log("http: " + std::to_string(held_back) + " more accept errors not logged");
  }

  // The account behind the connection's client end, looked up on a
  // slow-route thread; none when it is not known.
  asio::awaitable<std::optional<platform::PeerAccount>> Identify(tcp::socket& socket) {
    const auto& identify = options_.access->identify;
    if (!identify) co_return std::nullopt;
    ErrorCode local_error, remote_error;
    const tcp::endpoint local = socket.local_endpoint(local_error);
    const tcp::endpoint remote = socket.remote_endpoint(remote_error);
    if (local_error || remote_error) co_return std::nullopt;
    std::optional<platform::PeerAccount> account = co_await asio::co_spawn(
        slow_pool_, RunIdentify(identify, {End(local), End(remote)}), asio::use_awaitable);
    co_return account;
  }

  // Who sends on one connection, as far as the access rule asks.
  struct Caller {
    bool looked_up = false;
    std::optional<platform::PeerAccount> account;  // once looked up, when found
  };

  // Admits or refuses a request on its head (admission.h), judging a change
  // by the account looked up so far.
  std::expected<Admitted, Refusal> AdmitFrom(const RequestHeader& head,
                                             const Caller& caller) const {
    if (!options_.access) return Admit(head, routes_);
    const Sender sender{.control_key = options_.access->control_key,
                        .account = caller.account ? &*caller.account : nullptr};
    return Admit(head, routes_, &sender);
  }

  // Refusals can come as fast as a client sends them: at most six lines a
  // minute, then one with the count of the rest.
  void LogRefusal(std::string_view method, const std::string& path, const std::string& who) {
    const base::MutexLock lock(refusal_log_lock_);
    const LogThrottle::Verdict verdict = refusal_log_.Admit(LogThrottle::Clock::now());
    if (verdict.held_back > 0) {
      logging::Log("http: " + std::to_string(verdict.held_back) + " more refusals not logged");
    }
    if (verdict.log) {
      logging::Log("http: refused " + std::string(method) + " " + path + " from " + who +
                   ": only the machine's operator, or a request with the control key, may "
                   "change the node");
    }
  }

  // One connection: its requests one after another until either side ends
  // it.
  asio::awaitable<void> Session(tcp::socket socket) {
    const Registration registration(*this, &socket);
    RequestReader reader(socket, budget_,
                         {.header_limit = options_.header_limit,
                          .body_limit = options_.body_limit,
                          .stall_limit = options_.stall_limit});
    Caller caller;
    for (;;) {
      const Outcome head_read = co_await reader.ReadHead();
      if (head_read != Outcome::kDone) {
        co_await Fail(socket, reader, head_read);
        co_return;
      }

      // What the request needs of its head is taken now; the fields, which
      // can be many, are not kept while the body arrives.
      const RequestHeader& head = reader.head();
      const unsigned version = head.version();
      const bool head_only = head.method() == http::verb::head;
      const bool wants_continue =
          version >= 11 && beast::iequals(head[http::field::expect], "100-continue");
      std::expected<Admitted, Refusal> admitted = AdmitFrom(head, caller);
      if (!admitted && admitted.error().by_access_rule && !caller.looked_up) {
        // A change without the key: the connection's account is looked up,
        // once for the connection, and the request judged again.
        caller.looked_up = true;
        caller.account = co_await Identify(socket);
        admitted = AdmitFrom(head, caller);
      }
      if (!admitted && admitted.error().by_access_rule) {
        LogRefusal(head.method_string(), admitted.error().route->path,
                   caller.account ? caller.account->name : "unknown");
      }
      reader.ForgetHead();

      Response reply;
      bool keep_alive = false;
      if (!admitted) {
        // Refused on its head alone: a body that follows is never read, so
        // the connection then cannot carry another request; nor can it after
        // a malformed one (a framing in doubt, above all), since where the
        // next request would begin is in doubt as well.
        keep_alive = reader.KeepAlive() && !reader.BodyFollows() && admitted.error().status != 400;
        reply = std::move(admitted.error());
      } else {
        if (wants_continue && reader.BodyFollows()) {
          static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          auto [write_error, written] =
              co_await asio::async_write(socket, asio::buffer(kContinue), kAwaitTuple);
          if (write_error) co_return;
        }
        const Route& route = *admitted->route;
        const Outcome body_read = co_await reader.ReadBody(route.keeps_body);
        if (body_read != Outcome::kDone) {
          co_await Fail(socket, reader, body_read);
          co_return;
        }
        keep_alive = reader.KeepAlive();
        admitted->request.body = reader.TakeBody();
        reply = co_await Answer(route, std::move(admitted->request));
      }
      // The handler is done with the body: its share of the budget goes back
      // before the reply, which the client may be slow to take.
      reader.EndRequest();

      const bool sent = co_await Send(socket, std::move(reply), head_only, version, keep_alive);
      if (!sent) co_return;
      if (!keep_alive) {
        co_await CloseGracefully(socket, reader);
        co_return;
      }
    }
  }

  // Ends a connection whose request could not be read whole, answering it
  // when there is something to say.
  asio::awaitable<void> Fail(tcp::socket& socket, RequestReader& reader, Outcome outcome) {
    switch (outcome) {
      case Outcome::kMalformed:
        co_await Refuse(socket, reader, BadRequest());
        break;
      case Outcome::kTooLarge:
        co_await Refuse(socket, reader, HeadersTooLarge());
        break;
      case Outcome::kBusy:
        co_await Refuse(socket, reader, ServiceUnavailable());
        break;
      case Outcome::kDone:
      case Outcome::kClientGone:
      case Outcome::kStalled:
        break;
    }
  }

  // A request that was admitted: its route's handler gives the reply.
  asio::awaitable<Response> Answer(const Route& route, Request request) {
    if (route.deferred) {
      Response reply = co_await AwaitDeferred(route, std::move(request));
      co_return reply;
    }
    // A quick handler runs right here on the connection's I/O thread: handing
    // it to another thread and back would cost more than the handler.
    if (!route.slow) {
      Response reply = co_await RunHandler(route.handler, std::move(request));
      co_return reply;
    }
    Response reply = co_await asio::co_spawn(
        slow_pool_, RunHandler(route.handler, std::move(request)), asio::use_awaitable);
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
    message.set(http::field::date, timefmt::FormatHTTPDate(std::time(nullptr)));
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
  asio::awaitable<void> Refuse(tcp::socket& socket, RequestReader& reader, Response reply) {
    // Whatever the request held goes back before the client hears the
    // answer, so that it may at once try again.
    reader.EndRequest();
    reader.DropBuffered();
    const bool sent = co_await Send(socket, std::move(reply), false, 11, false);
    if (sent) co_await CloseGracefully(socket, reader);
  }

  // Ends a connection after its last reply. Closing a socket with unread
  // input resets the connection, and the client may then lose the reply it
  // has not read yet; so the sending side is shut first and what the client
  // still sends is read and dropped until it closes too.
  static asio::awaitable<void> CloseGracefully(tcp::socket& socket, RequestReader& reader) {
    ErrorCode ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    co_await reader.Drain();
    socket.close(ignored);
  }

  // Declared in this order so that the pool is joined first, then the I/O
  // context destroys the sessions it still holds, which unregister from
  // sessions_.
  const ServerOptions options_;
  const std::vector<Route> routes_;
  ByteBudget budget_{options_.memory_budget};
  // Accept failures can repeat every few milliseconds while they last; at
  // most six lines a minute of them are logged, then one with the count of
  // the rest.
  LogThrottle accept_log_{6, std::chrono::minutes(1)};  // accept strand only
  base::Mutex refusal_log_lock_;
  LogThrottle refusal_log_ GUARDED_BY(refusal_log_lock_){6, std::chrono::minutes(1)};
  base::Mutex sessions_lock_;
  std::unordered_set<tcp::socket*> sessions_ GUARDED_BY(sessions_lock_);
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
