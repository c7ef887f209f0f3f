// The outcome of the latest exchange with the job service, written by the
// poll loop and read by the control service without locks. Each member is
// read and written whole on its own; nothing groups them, so a reader may see
// members from different exchanges.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "internal/timefmt/timestamp.h"

namespace corbastrine::worker {

// A value that is empty until first written and is never emptied again.
template <class T>
class AtomicCell {
 public:
  void Store(T value) { value_.store(std::make_shared<const T>(std::move(value))); }
  // Null while never written.
  std::shared_ptr<const T> Load() const { return value_.load(); }

 private:
  std::atomic<std::shared_ptr<const T>> value_;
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
  // When the runner was last started, in nanoseconds since the Unix epoch;
  // kNeverStarted before the first start.
  std::atomic<std::int64_t> StartedAt{kNeverStarted};

  static constexpr std::int64_t kNeverStarted = std::numeric_limits<std::int64_t>::min();
};

}  // namespace corbastrine::worker
