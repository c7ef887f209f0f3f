/*
 * Keeps running totals of the exchanges and writes them out as metric series. Record updates one
 * Snapshot in place under mu_; Read copies it and adds the durations, which have a lock of their
 * own. Write formats such a copy, so neither lock is held while the text is built.
 */
#include "internal/metrics/poll_metrics.h"

#include <cstddef>
#include <string>

namespace corbastrine::metrics {

void PollMetrics::Record(const worker::Exchange& exchange) {
  // A settings failure made no call: it has no duration and is no poll.
  const bool called = exchange.outcome != worker::Outcome::kConfigError;
  // Durations are added first here and copied last in Read. A snapshot may therefore hold a
  // duration whose outcome is not counted yet, but never count a call whose duration is missing.
  if (called) durations_.Observe(exchange.duration);
  const base::MutexLock lock(mu_);
  // The enum's value is the index, so outcomes must number from 0 and stay below kOutcomes.size();
  // the reasons below follow the same rule.
  ++counts_.by_outcome[static_cast<std::size_t>(exchange.outcome)];
  if (exchange.outcome == worker::Outcome::kJob) ++counts_.jobs;
  if (exchange.reason) ++counts_.by_reason[static_cast<std::size_t>(*exchange.reason)];
  if (called) counts_.last_poll = exchange.when.unix_nanos;
  if (Succeeded(exchange.outcome)) counts_.last_success = exchange.when.unix_nanos;
  // These three change on a settings failure too, while last_poll stays at the latest call.
  counts_.last_outcome = exchange.outcome;
  counts_.last_status = exchange.http_status;
  counts_.last_when = exchange.when.unix_nanos;
  if (exchange.http_status == 429 || exchange.http_status == 503) {
    // A 503 whose wait was obeyed adds to busy[1][1], a 429 without one to busy[0][0].
    ++counts_.busy[exchange.http_status == 429 ? 0 : 1][exchange.asked_wait ? 1 : 0];
  }
}

PollMetrics::Snapshot PollMetrics::Read() const {
  Snapshot snapshot;
  {
    const base::MutexLock lock(mu_);
    snapshot = counts_;
  }
  // Record never fills counts_.durations; the copy's empty one is replaced here.
  snapshot.durations = durations_.Read();
  return snapshot;
}

void PollMetrics::Write(Exposition& out) const {
  const Snapshot s = Read();
  out.Family("corbastrine_polls_total", "Exchanges with the job service, by outcome.", "counter");
  // Outcomes still at 0 are written as well, so each series exists before its first event.
  for (const worker::Outcome outcome : worker::kOutcomes) {
    out.Sample("corbastrine_polls_total", {{"outcome", worker::OutcomeName(outcome)}},
               s.by_outcome[static_cast<std::size_t>(outcome)]);
  }
  out.Family("corbastrine_poll_failures_total", "Failed exchanges with the job service, by reason.",
             "counter");
  for (const worker::FailureReason reason : worker::kFailureReasons) {
    out.Sample("corbastrine_poll_failures_total", {{"reason", worker::FailureReasonName(reason)}},
               s.by_reason[static_cast<std::size_t>(reason)]);
  }
  out.Family("corbastrine_jobs_received_total", "Jobs received from the job service.", "counter");
  out.Sample("corbastrine_jobs_received_total", {}, s.jobs);
  const auto seconds = [](std::int64_t nanos) { return static_cast<double>(nanos) / 1e9; };
  // Left out until there is a value, since a 0 would read as a poll in 1970.
  if (s.last_poll) {
    out.Family("corbastrine_last_poll_timestamp_seconds",
               "Unix time of the latest exchange with the job service.", "gauge");
    out.Sample("corbastrine_last_poll_timestamp_seconds", {}, seconds(*s.last_poll));
  }
  if (s.last_success) {
    out.Family("corbastrine_last_successful_poll_timestamp_seconds",
               "Unix time of the latest exchange that had a 2xx reply.", "gauge");
    out.Sample("corbastrine_last_successful_poll_timestamp_seconds", {}, seconds(*s.last_success));
  }
  out.Family("corbastrine_poll_duration_seconds", "Durations of exchanges with the job service.",
             "histogram");
  out.Histogram("corbastrine_poll_duration_seconds", s.durations);
  out.Family("corbastrine_busy_replies_total",
             "Replies 429 and 503 from the job service, by whether their Retry-After asked for a "
             "wait that the node obeyed.",
             "counter");
  for (std::size_t code = 0; code < 2; ++code) {
    for (std::size_t asked = 0; asked < 2; ++asked) {
      out.Sample("corbastrine_busy_replies_total",
                 {{"code", code == 0 ? "429" : "503"}, {"wait", asked ? "obeyed" : "none"}},
                 s.busy[code][asked]);
    }
  }
}

}  // namespace corbastrine::metrics
