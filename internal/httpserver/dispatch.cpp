#include "internal/httpserver/dispatch.h"

#include <atomic>
#include <boost/asio/append.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "internal/httpserver/replies.h"
#include "internal/logging/logger.h"

namespace corbastrine::httpserver {
namespace {

namespace asio = boost::asio;

// Threads for slow routes. A deferred handler returns while it waits (for a
// probe another request started), so two are enough: under a burst of
// updates one runs the probes and the saves, the other takes new requests.
constexpr int kSlowPoolThreads = 2;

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

// Starts a deferred handler on the pool and gives what the request's coroutine
// awaits. Not itself a coroutine: the initiation's lambda must not be kept in
// the frame of a function with linkage (g++ rejects that when files are built
// together).
asio::awaitable<Response> StartDeferred(asio::thread_pool& pool, const DeferredHandler& handler,
                                        Request request) {
  auto start = [&pool, &handler](auto completion, Request request) {
    asio::post(pool, [&handler, request = std::move(request),
                      reply = MakeResponder(std::move(completion))] {
      try {
        handler.answer(request, reply);
      } catch (...) {
        reply(HandlerFailed(request.path));
      }
    });
  };
  return asio::async_initiate<decltype(asio::use_awaitable), void(Response)>(
      start, asio::use_awaitable, std::move(request));
}

// A deferred handler's at_once part's reply, if it gives one.
std::optional<Response> TryAtOnce(const DeferredHandler& handler, const Request& request) {
  if (!handler.at_once) return std::nullopt;
  try {
    return handler.at_once(request);
  } catch (...) {
    return HandlerFailed(request.path);
  }
}

asio::awaitable<Response> Ready(Response reply) { co_return reply; }

}  // namespace

Dispatcher::Dispatcher() : slow_pool_(kSlowPoolThreads) {}

// (The pool stops and then joins as it is destroyed.)
Dispatcher::~Dispatcher() = default;

// Not itself a coroutine: a reply given at once goes back without the
// hand-off (and g++ 12 warns falsely of a mismatched delete when the
// coroutine below holds one more reply).
asio::awaitable<Response> Dispatcher::Answer(const Route& route, Request request) {
  if (const auto* deferred = std::get_if<DeferredHandler>(&route.handler)) {
    if (std::optional<Response> now = TryAtOnce(*deferred, request)) return Ready(std::move(*now));
  }
  return AnswerOnPool(route, std::move(request));
}

asio::awaitable<Response> Dispatcher::AnswerOnPool(const Route& route, Request request) {
  // (Not "co_return co_await": g++ 12 miscompiles it.)
  if (const auto* deferred = std::get_if<DeferredHandler>(&route.handler)) {
    Response reply = co_await StartDeferred(slow_pool_, *deferred, std::move(request));
    co_return reply;
  }
  if (const auto* quick = std::get_if<QuickHandler>(&route.handler)) {
    Response reply = co_await RunHandler(quick->answer, std::move(request));
    co_return reply;
  }
  Response reply = co_await asio::co_spawn(
      slow_pool_, RunHandler(std::get<SlowHandler>(route.handler).answer, std::move(request)),
      asio::use_awaitable);
  co_return reply;
}

}  // namespace corbastrine::httpserver
