// Where /history replies are built: on a thread of their own, off the
// server's I/O threads, so that however often a reader asks for a full day
// (about 1 MB to format), no other connection waits for it. The request's
// coroutine awaits the reply without holding a thread, and only a few may
// wait at once: beyond them, the answer is 503 at once.
//
// Example (a DeferredHandler's body):
//   worker.Answer([&] { return HandleHistory(history, timefmt::Now().unix_nanos); },
//                 std::move(reply));
#pragma once

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <functional>

#include "internal/httpserver/http_types.h"

namespace corbastrine::controlapi {

class HistoryWorker {
 public:
  // Replies waiting or being built at most.
  static constexpr std::size_t kMostWaiting = 8;

  HistoryWorker();
  // Waits for the reply being built; those not begun are dropped (their
  // requests answered 500).
  ~HistoryWorker();
  HistoryWorker(const HistoryWorker&) = delete;
  HistoryWorker& operator=(const HistoryWorker&) = delete;

  // Gives `reply` what `build` returns, built on the worker's thread; 503
  // at once when kMostWaiting replies wait already.
  void Answer(std::function<httpserver::Response()> build, httpserver::Responder reply);

 private:
  std::atomic<std::size_t> waiting_ = 0;
  boost::asio::thread_pool thread_{1};
};

}  // namespace corbastrine::controlapi
