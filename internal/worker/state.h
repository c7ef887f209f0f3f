// The outcome of the latest exchange with the job service, written by the
// poll loop and read by the control service at the same time. Each member is
// read and written whole on its own; nothing groups them, so a reader may see
// members from different exchanges.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "internal/base/mutex.h"
#include "internal/timefmt/timestamp.h"
#include "internal/worker/failure_reason.h"

namespace corbastrine::worker {

// A value that is empty until first written and is never emptied again,
// read and written whole. The lock is held only to copy or swap the pointer.
// (std::atomic<std::shared_ptr> would do the same, but g++ 12's releases its
// internal lock after a load without ordering the load before the next
// store: a data race by the memory model, which ThreadSanitizer reports.)
template <class T>
class AtomicCell {
 public:
  void Store(T value) {
    std::shared_ptr<const T> fresh = std::make_shared<const T>(std::move(value));
    const base::MutexLock lock(mu_);
    value_.swap(fresh);
  }
  // Null while never written.
  std::shared_ptr<const T> Load() const {
    const base::MutexLock lock(mu_);
    return value_;
  }

 private:
  mutable base::Mutex mu_;
  std::shared_ptr<const T> value_ CORBASTRINE_GUARDED_BY(mu_);
};

// When the loop means to make its next exchange.
struct NextPoll {
  // Nanoseconds since the Unix epoch; 0 when none is planned (stopped).
  std::int64_t unix_nanos = 0;
  // The job service asked for this wait (Retry-After) rather than the
  // ordinary period setting it.
  bool asked_by_service = false;
};

struct State {
  // The latest exchange got an HTTP response; false again after a Stop.
  std::atomic<bool> Online{false};
  // When the latest HTTP call returned, with or without a response.
  AtomicCell<timefmt::Timestamp> LastPoll;
  // The job of the latest successful exchange; "" when it brought none.
  AtomicCell<std::string> LastJobID;
  // Status code of the latest response.
  AtomicCell<int> LastHTTP;
  // "" after a 204 or a job; otherwise what went wrong.
  AtomicCell<std::string> LastErr;
  // What is wrong: the latest exchange's failure, or a warning while the
  // exchanges work; none (or never written) while all is well.
  AtomicCell<std::optional<Problem>> LastProblem;
  // When the runner was last started, in nanoseconds since the Unix epoch;
  // timefmt::kZeroTime before the first start.
  std::atomic<std::int64_t> StartedAt{timefmt::kZeroTime};
  // Written after each exchange, and emptied (unix_nanos 0) by a Stop.
  AtomicCell<NextPoll> NextPollAt;
};

}  // namespace corbastrine::worker
