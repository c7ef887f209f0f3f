// Runs the handler of an admitted request and gives its reply: route in,
// reply out, no I/O. Quick handlers run in place on the calling I/O thread
// (handing them to another thread and back would cost more than they do);
// slow ones on a small pool of their own, so that they never stall other
// connections; deferred ones are started on that pool and their reply
// awaited without holding a thread (unless the deferred handler's at_once
// part answers in place). A handler that throws, or drops its
// Responder unanswered, gives 500; no exception crosses into the server.
//
// Example (in a connection's coroutine):
//   Dispatcher dispatcher;   // one per server
//   Response reply = co_await dispatcher.Answer(*admitted->route, std::move(admitted->request));
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "internal/httpserver/http_types.h"

namespace corbastrine::httpserver {

class Dispatcher {
 public:
  Dispatcher();
  // Joins the slow threads: waits for the slow handlers running, abandons
  // those not begun.
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // The reply of `route`'s handler to `request`; resumes on the caller's
  // executor.
  boost::asio::awaitable<Response> Answer(const Route& route, Request request);

  // Where other work that may block runs, off the I/O threads.
  boost::asio::any_io_executor slow_executor() { return slow_pool_.get_executor(); }

 private:
  // Answer, for a reply that is not given at once.
  boost::asio::awaitable<Response> AnswerOnPool(const Route& route, Request request);

  boost::asio::thread_pool slow_pool_;
};

}  // namespace corbastrine::httpserver
