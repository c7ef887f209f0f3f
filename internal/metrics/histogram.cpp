/*
 * Sorts each duration into a single bucket on the way in and adds the buckets up only on reading,
 * so an observation changes just one count and the sum.
 */
#include "internal/metrics/histogram.h"

#include <algorithm>

namespace corbastrine::metrics {

void DurationHistogram::Observe(std::chrono::nanoseconds duration) {
  // A negative duration counts as 0, so it cannot lower the sum.
  duration = std::max(duration, std::chrono::nanoseconds(0));
  const double seconds = std::chrono::duration<double>(duration).count();
  // The first bound at or above it; past the last, the +Inf bucket.
  const auto bucket = static_cast<std::size_t>(
      std::lower_bound(kBounds.begin(), kBounds.end(), seconds) - kBounds.begin());
  const base::MutexLock lock(mu_);
  ++counts_[bucket];
  sum_nanos_ += duration.count();
}

DurationHistogram::Snapshot DurationHistogram::Read() const {
  Snapshot snapshot;
  std::array<std::uint64_t, kBounds.size() + 1> counts{};
  std::int64_t sum_nanos = 0;
  {
    const base::MutexLock lock(mu_);
    counts = counts_;
    sum_nanos = sum_nanos_;
  }
  std::uint64_t running = 0;
  // Bucket counts 1, 0, 2 become 1, 1, 3; the +Inf bucket joins only the total below.
  for (std::size_t i = 0; i < kBounds.size(); ++i) {
    running += counts[i];
    snapshot.cumulative[i] = running;
  }
  snapshot.count = running + counts.back();
  snapshot.sum_seconds = static_cast<double>(sum_nanos) / 1e9;
  return snapshot;
}

}  // namespace corbastrine::metrics
