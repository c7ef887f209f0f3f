#include "internal/httpserver/http_server.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "internal/httpserver/dispatch.h"
#include "internal/httpserver/limits/byte_budget.h"
#include "internal/httpserver/limits/connection_cap.h"
#include "internal/httpserver/listener.h"
#include "internal/httpserver/session.h"
#include "internal/logging/throttled_log.h"
#include "internal/platform/network/listen_socket.h"
#include "internal/platform/process/limits.h"

namespace corbastrine::httpserver {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Threads that read requests and write replies, each connection on one at a
// time.
constexpr int kIOThreads = 2;
// The liveness probe's last answer while not serving (see ProbeIO).
constexpr std::chrono::steady_clock::rep kNotServing = 0;

std::size_t ConnectionLimit(const ServerOptions& options) {
  if (options.max_connections != 0) return options.max_connections;
  return ConnectionCap::LimitFor(platform::DescriptorLimit());
}

}  // namespace

class HTTPServer::Impl {
 public:
  Impl(ServerOptions options, std::vector<Route> routes)
      : options_(std::move(options)), routes_(std::move(routes)) {}

  base::Status Listen() {
    std::vector<std::string> addresses{options_.address};
    addresses.insert(addresses.end(), options_.more_addresses.begin(),
                     options_.more_addresses.end());
    std::vector<std::uintptr_t> handed = options_.listeners;
    for (const std::string& address : addresses) {
      // The first address decides the port of the others.
      const std::uint16_t port = listeners_.empty() ? options_.port : listeners_.front()->Port();
      auto listener = std::make_unique<Listener>(
          ioc_, strand_, cap_, [this](tcp::socket socket, ConnectionCap::Seat seat) {
            Session::Begin(std::move(socket), std::move(seat), shared_);
          });
      const auto own = std::ranges::find_if(handed, [&](std::uintptr_t native) {
        return platform::CheckListener(native, address, port).has_value();
      });
      base::Status listening;
      if (own != handed.end()) {
        listening = listener->Adopt(address, port, *own);
        handed.erase(own);
      } else if (listeners_.empty() && !handed.empty()) {
        // Handed sockets, none of them where the first address is: say why.
        listening = listener->Adopt(address, port, handed.front());
      } else {
        listening = listener->Listen(address, port, /*where_available=*/!listeners_.empty());
      }
      if (!listening) return listening;
      if (listener->listening() || listener->left_out()) listeners_.push_back(std::move(listener));
    }
    if (!handed.empty()) {
      return base::Fail("listen tcp: the service manager passed a socket on none of the addresses");
    }
    return base::Ok();
  }

  std::uint16_t Port() const { return listeners_.empty() ? 0 : listeners_.front()->Port(); }
  std::size_t Connections() { return cap_.size(); }
  std::uint64_t TurnedAway() { return cap_.turned_away(); }
  std::size_t BudgetInUse() { return options_.memory_budget - budget_.left(); }

  base::Status Serve() {
    if (listeners_.empty()) return base::Fail("http: Serve called before Listen");
    for (const std::unique_ptr<Listener>& listener : listeners_) {
      asio::co_spawn(strand_, listener->listening() ? listener->Accept() : listener->Retake(),
                     [this](std::exception_ptr failure, base::Status result) {
                       if (failure) result = base::Fail("http: accept loop failed");
                       // On Windows the accept that Stop aborted may still complete
                       // here before the loop stops; that is the server closing, not a
                       // failure.
                       if (!result && !stopped_) {
                         failure_ = result.error();
                         Stop();
                       }
                     });
    }
    io_answered_ = std::chrono::steady_clock::now().time_since_epoch().count();
    std::vector<std::thread> others;
    for (int i = 1; i < kIOThreads; ++i) {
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
    cap_.CloseAll();
    if (failure_) return base::Fail(failure_->message);
    return base::Ok();
  }

  void Shutdown() {
    asio::post(strand_, [this] { Stop(); });
  }

  // One probe at a time: while the I/O threads are stuck, asking again adds
  // none.
  std::optional<std::chrono::steady_clock::time_point> ProbeIO() {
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
  // On the accept strand: closes the listener and ends Serve, which then
  // closes every connection.
  void Stop() {
    stopped_ = true;
    for (const std::unique_ptr<Listener>& listener : listeners_) listener->Close();
    ioc_.stop();
  }

  // Declared in this order so that the slow threads are joined first, then
  // the I/O context destroys the sessions it still holds, which give up
  // their seats and budget shares.
  const ServerOptions options_;
  const std::vector<Route> routes_;
  ByteBudget budget_{options_.memory_budget};
  ConnectionCap cap_{ConnectionLimit(options_), options_.gate ? ConnectionCap::Sharing::kByOwner
                                                              : ConnectionCap::Sharing::kNone};
  std::optional<base::Error> failure_;                                     // accept strand only
  bool stopped_ = false;                                                   // accept strand only
  std::atomic<std::chrono::steady_clock::rep> io_answered_ = kNotServing;  // see ProbeIO
  std::atomic<bool> io_probe_pending_ = false;
  asio::io_context ioc_{kIOThreads};
  Dispatcher dispatcher_;
  ReplyForecast forecast_{routes_.size()};
  logging::ThrottledLog refusals_{6, std::chrono::minutes(1), "http: ", "refusals of web pages"};
  const SessionShared shared_{
      .routes = routes_,
      .budget = budget_,
      .dispatcher = dispatcher_,
      .gate = options_.gate.get(),
      .forecast = forecast_,
      .on_reply = options_.on_reply,
      .reading = {.header_limit = options_.header_limit,
                  .body_limit = options_.body_limit,
                  .stall_limit = options_.stall_limit,
                  .head_time_limit = options_.head_time_limit,
                  .min_body_rate = options_.min_rate,
                  .rate_grace = options_.rate_grace},
      .writing = {.stall_limit = options_.stall_limit,
                  .min_rate = options_.min_rate,
                  .rate_grace = options_.rate_grace},
      .browser_headers = options_.browser_headers,
      .refusals = refusals_,
  };
  // What every listener accepts on, and Stop runs on.
  Listener::Strand strand_{asio::make_strand(ioc_)};
  std::vector<std::unique_ptr<Listener>> listeners_;
};

HTTPServer::HTTPServer(ServerOptions options, std::vector<Route> routes)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(routes))) {}

HTTPServer::~HTTPServer() { impl_->Shutdown(); }

base::Status HTTPServer::Listen() { return impl_->Listen(); }
std::uint16_t HTTPServer::Port() const { return impl_->Port(); }
base::Status HTTPServer::Serve() { return impl_->Serve(); }
void HTTPServer::Shutdown() { impl_->Shutdown(); }
std::optional<std::chrono::steady_clock::time_point> HTTPServer::ProbeIO() {
  return impl_->ProbeIO();
}
std::size_t HTTPServer::Connections() const { return impl_->Connections(); }
std::uint64_t HTTPServer::TurnedAway() const { return impl_->TurnedAway(); }
std::size_t HTTPServer::BudgetInUse() const { return impl_->BudgetInUse(); }

}  // namespace corbastrine::httpserver
