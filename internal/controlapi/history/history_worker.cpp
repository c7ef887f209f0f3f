/*
 * Builds queued replies one at a time, in order of arrival, on a single thread. Answer and Run
 * share the queue under mu_, and wake_ rouses the thread for a job or the end.
 */
#include "internal/controlapi/history/history_worker.h"

#include <utility>

#include "internal/httpserver/replies.h"

namespace corbastrine::controlapi {

HistoryWorker::HistoryWorker() : thread_([this] { Run(); }) {}

HistoryWorker::~HistoryWorker() {
  std::deque<Job> dropped;
  {
    const base::MutexLock lock(mu_);
    ending_ = true;
    dropped.swap(jobs_);
  }
  wake_.SignalAll();
  thread_.join();
  // (Their Responders, dropped here, answer 500.)
}

void HistoryWorker::Answer(std::function<httpserver::Response()> build,
                           httpserver::Responder reply) {
  {
    const base::MutexLock lock(mu_);
    // The job being built has left the queue but still counts: one building and seven queued make
    // eight, so the next is refused.
    if (!ending_ && jobs_.size() + building_ < kMostWaiting) {
      jobs_.emplace_back(std::move(build), std::move(reply));
      wake_.SignalAll();
      return;
    }
  }
  reply(httpserver::ServiceUnavailable());
}

void HistoryWorker::Run() {
  base::MutexLock lock(mu_);
  for (;;) {
    while (!ending_ && jobs_.empty()) wake_.Wait(mu_);
    if (ending_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    ++building_;
    // Building and replying run unlocked, so Answer can queue or refuse meanwhile.
    lock.Unlock();
    httpserver::Response built;
    try {
      built = job.first();
    } catch (...) {
      built = httpserver::InternalError();  // out of memory, most likely
    }
    job.second(std::move(built));
    job = {};
    lock.Lock();
    --building_;
  }
}

}  // namespace corbastrine::controlapi
