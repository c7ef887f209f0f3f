// The poll series for a known run of exchanges: each outcome counted, jobs
// counted, the two timestamps, and every duration in its bucket (bounds
// inclusive, the slowest in +Inf only, a settings failure in none).
#include "internal/metrics/poll_metrics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

namespace corbastrine::metrics {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::Not;
using worker::Exchange;
using worker::Outcome;

// 2026-01-01T00:00:00Z, plus `seconds`.
timefmt::Timestamp At(int seconds) {
  return {.unix_nanos = (1767225600LL + seconds) * 1'000'000'000LL};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(PollMetricsTest, AKnownRunOfExchangesGivesItsCountsAndBuckets) {
  PollMetrics polls;
  Exposition before;
  polls.Write(before);
  // Nothing yet: counters at zero, no timestamps.
  EXPECT_THAT(before.text(), HasSubstr("corbastrine_polls_total{outcome=\"job\"} 0\n"));
  EXPECT_THAT(before.text(), Not(HasSubstr("timestamp_seconds")));

  for (const Exchange& e : {
           Exchange{.when = At(0),
          .outcome = Outcome::kJob,
          .http_status = 200,
          .duration = milliseconds(30),
          .job_id = "j-1"},
           Exchange{.when = At(10),
           .outcome = Outcome::kNoJob,
           .http_status = 204,
           .duration = milliseconds(50)},  // on the first bound: in it
           Exchange{.when = At(20),
           .outcome = Outcome::kHTTPError,
           .http_status = 503,
           .duration = milliseconds(200)},
           Exchange{
               .when = At(30), .outcome = Outcome::kTransportError, .duration = milliseconds(1)},
           Exchange{.when = At(40), .outcome = Outcome::kCanceled, .duration = milliseconds(25000)},
           // No call: neither a duration nor a poll's time.
           Exchange{.when = At(50), .outcome = Outcome::kConfigError},
       }) {
    polls.Record(e);
  }

  Exposition out;
  polls.Write(out);
  const std::vector<std::string> lines = Lines(out.text());
  for (const char* expected : {
           R"(corbastrine_polls_total{outcome="job"} 1)",
           R"(corbastrine_polls_total{outcome="no_job"} 1)",
           R"(corbastrine_polls_total{outcome="http_error"} 1)",
           R"(corbastrine_polls_total{outcome="transport_error"} 1)",
           R"(corbastrine_polls_total{outcome="canceled"} 1)",
           R"(corbastrine_polls_total{outcome="config_error"} 1)",
           "corbastrine_jobs_received_total 1",
           "corbastrine_last_poll_timestamp_seconds 1767225640",
           "corbastrine_last_successful_poll_timestamp_seconds 1767225610",
           R"(corbastrine_poll_duration_seconds_bucket{le="0.05"} 3)",
           R"(corbastrine_poll_duration_seconds_bucket{le="0.1"} 3)",
           R"(corbastrine_poll_duration_seconds_bucket{le="0.25"} 4)",
           R"(corbastrine_poll_duration_seconds_bucket{le="15"} 4)",
           R"(corbastrine_poll_duration_seconds_bucket{le="20"} 4)",
           R"(corbastrine_poll_duration_seconds_bucket{le="+Inf"} 5)",
           "corbastrine_poll_duration_seconds_sum 25.281",
           "corbastrine_poll_duration_seconds_count 5",
           "# TYPE corbastrine_poll_duration_seconds histogram",
       }) {
    EXPECT_THAT(lines, ::testing::Contains(expected)) << out.text();
  }

  const PollMetrics::Snapshot s = polls.Read();
  EXPECT_EQ(s.last_outcome, Outcome::kConfigError);
  EXPECT_EQ(s.last_when, At(50).unix_nanos);
}

// A scrape while exchanges are recorded sees every exchange that made a
// call both counted and in the histogram, never one without the other.
TEST(PollMetricsTest, CountsAndDurationsAreReadTogether) {
  PollMetrics polls;
  constexpr int kExchanges = 20000;
  std::thread recorder([&] {
    for (int i = 0; i < kExchanges; ++i) {
      polls.Record({.when = At(i), .outcome = Outcome::kNoJob, .duration = milliseconds(1)});
    }
  });
  std::uint64_t counted = 0;
  std::uint64_t observed = 0;
  while (counted == observed && counted < kExchanges) {
    const PollMetrics::Snapshot s = polls.Read();
    counted = s.by_outcome[static_cast<std::size_t>(Outcome::kNoJob)];
    observed = s.durations.count;
  }
  recorder.join();
  EXPECT_EQ(observed, counted);
}

}  // namespace
}  // namespace corbastrine::metrics
