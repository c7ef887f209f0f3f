// A monotonic count that any thread may add to and any thread may read,
// without a lock: what a Prometheus counter shows.
//
// Example:
//   metrics::Counter refusals;
//   refusals.Add();
//   exposition.Sample("corbastrine_control_refusals_total", {}, refusals.Value());
#pragma once

#include <atomic>
#include <cstdint>

namespace corbastrine::metrics {

class Counter {
 public:
  void Add(std::uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
  std::uint64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

}  // namespace corbastrine::metrics
