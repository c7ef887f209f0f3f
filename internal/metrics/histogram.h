// A histogram of durations over fixed buckets, from 50 ms to 20 s, as
// Prometheus shows one: cumulative counts per upper bound, their sum and
// their count. Its memory is fixed; observations and snapshots take a lock
// held only to add or copy a few numbers.
//
// Example:
//   metrics::DurationHistogram durations;
//   durations.Observe(std::chrono::milliseconds(120));
//   DurationHistogram::Snapshot s = durations.Read();  // s.cumulative[2] == 1 (le 0.25)
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "internal/base/mutex.h"

namespace corbastrine::metrics {

class DurationHistogram {
 public:
  // Upper bounds in seconds, inclusive; +Inf follows them.
  static constexpr std::array<double, 10> kBounds = {0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 15, 20};

  struct Snapshot {
    // Observations at or below each bound, in the order of kBounds.
    std::array<std::uint64_t, kBounds.size()> cumulative{};
    std::uint64_t count = 0;  // all of them: the +Inf bucket
    double sum_seconds = 0;
  };

  void Observe(std::chrono::nanoseconds duration) CORBASTRINE_EXCLUDES(mu_);
  Snapshot Read() const CORBASTRINE_EXCLUDES(mu_);

 private:
  mutable base::Mutex mu_;
  // Observations that fell in each bucket alone; the last one is +Inf's.
  std::array<std::uint64_t, kBounds.size() + 1> counts_ CORBASTRINE_GUARDED_BY(mu_){};
  std::int64_t sum_nanos_ CORBASTRINE_GUARDED_BY(mu_) = 0;
};

}  // namespace corbastrine::metrics
