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

#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <utility>

#include "internal/base/mutex.h"
#include "internal/httpserver/http_types.h"

namespace corbastrine::controlapi {

class HistoryWorker {
 public:
  // Replies waiting or being built at most.
  static constexpr std::size_t kMostWaiting = 8;

  HistoryWorker();
  // Waits for the reply being built; those not begun are dropped (their
  // requests answered 500).
  ~HistoryWorker() CORBASTRINE_EXCLUDES(mu_);
  HistoryWorker(const HistoryWorker&) = delete;
  HistoryWorker& operator=(const HistoryWorker&) = delete;

  // Gives `reply` what `build` returns, built on the worker's thread; 503
  // at once when kMostWaiting replies wait already.
  void Answer(std::function<httpserver::Response()> build, httpserver::Responder reply)
      CORBASTRINE_EXCLUDES(mu_);

 private:
  using Job = std::pair<std::function<httpserver::Response()>, httpserver::Responder>;

  void Run() CORBASTRINE_EXCLUDES(mu_);

  base::Mutex mu_;
  base::CondVar wake_;  // a job came, or the end
  std::deque<Job> jobs_ CORBASTRINE_GUARDED_BY(mu_);
  std::size_t building_ CORBASTRINE_GUARDED_BY(mu_) = 0;
  bool ending_ CORBASTRINE_GUARDED_BY(mu_) = false;
  std::thread thread_;  // last: started once the rest is made
};

}  // namespace corbastrine::controlapi
