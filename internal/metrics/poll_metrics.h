// What the node's exchanges with the job service came to, counted as the
// runner records them (worker::RunnerOptions::on_exchange): exchanges by
// outcome, jobs received, the latest exchange and the latest successful one,
// and a histogram of their durations. Fixed memory whatever happens; any
// thread may record or read.
//
// Example:
//   metrics::PollMetrics polls;
//   runner_options.on_exchange = [&](const worker::Exchange& e) { polls.Record(e); };
//   polls.Write(out);  // the corbastrine_poll* and jobs series
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "internal/base/mutex.h"
#include "internal/metrics/exposition.h"
#include "internal/metrics/histogram.h"
#include "internal/worker/exchange.h"

namespace corbastrine::metrics {

class PollMetrics {
 public:
  struct Snapshot {
    std::array<std::uint64_t, worker::kOutcomes.size()> by_outcome{};  // as in kOutcomes
    std::uint64_t jobs = 0;
    // Failed exchanges by reason, as in worker::kFailureReasons.
    std::array<std::uint64_t, worker::kFailureReasons.size()> by_reason{};
    // The latest exchange that made a call (a settings failure makes none),
    // and the latest with a 2xx reply: Unix nanoseconds.
    std::optional<std::int64_t> last_poll;
    std::optional<std::int64_t> last_success;
    // The latest exchange of any kind: its outcome, status and when.
    std::optional<worker::Outcome> last_outcome;
    int last_status = 0;
    std::int64_t last_when = 0;
    DurationHistogram::Snapshot durations;
    // Replies 429 and 503 (in that order), by whether they asked for a wait
    // the node obeyed ([1]) or not ([0]).
    std::array<std::array<std::uint64_t, 2>, 2> busy{};
  };

  void Record(const worker::Exchange& exchange) CORBASTRINE_EXCLUDES(mu_);
  Snapshot Read() const CORBASTRINE_EXCLUDES(mu_);
  // corbastrine_polls_total, corbastrine_poll_failures_total (every reason,
  // from the start), corbastrine_jobs_received_total, the two
  // timestamps (the successful one absent until there is one) and
  // corbastrine_poll_duration_seconds, and corbastrine_busy_replies_total.
  void Write(Exposition& out) const;

 private:
  mutable base::Mutex mu_;
  Snapshot counts_ CORBASTRINE_GUARDED_BY(mu_);
  DurationHistogram durations_;
};

// Whether the outcome had a 2xx reply.
constexpr bool Succeeded(worker::Outcome outcome) {
  return outcome == worker::Outcome::kJob || outcome == worker::Outcome::kNoJob;
}

}  // namespace corbastrine::metrics
