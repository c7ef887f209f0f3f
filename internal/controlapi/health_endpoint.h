// GET /health, for load balancers, service checks and fleet tools that read
// only a status code: 200 "ok" while polling goes well or was stopped on
// purpose, 503 with one line saying why otherwise.
//
// The node is healthy while its runner is stopped after having been started
// (a /stop: stopped on purpose), and while it runs and the later of its last
// start and its last exchange with a 2xx reply is younger than three poll
// intervals; so right after a start it is healthy for three intervals while
// the first exchanges are made. While the node obeys a wait the job service
// asked for it is healthy, and the three intervals count from the wait's end.
// A runner that was never started (its thread
// could not be made) is not healthy. The reason quotes the error of the last
// exchange as /status does, but with each URL cut to its scheme, host and
// port, and on one short line; when the State names the failure's reason,
// the reason and its line stand in its place.
//
// Example:
//   HealthAnswer a = JudgeHealth(facts);
//   // {.healthy = false, .reason = "no successful exchange for 47 s: http 503"}
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "internal/httpserver/http_types.h"
#include "internal/metrics/poll_metrics.h"
#include "internal/worker/runner.h"
#include "internal/worker/state.h"

namespace corbastrine::controlapi {

struct HealthFacts {
  bool running = false;
  // Unix nanoseconds: the runner's last start (timefmt::kZeroTime when never
  // started), and now.
  std::int64_t started_at = 0;
  std::int64_t now = 0;
  std::chrono::nanoseconds period{};
  metrics::PollMetrics::Snapshot polls;
  // The State's account of what went wrong last (LastErr).
  std::string last_error;
  // What is wrong with the exchanges (LastProblem): named in the line, as a
  // failure's reason or, while healthy, after "ok, but".
  std::optional<worker::Problem> problem = {};
  // Unix nanoseconds: the end of a wait the job service asked for
  // (Retry-After) that the node obeys; 0 when there is none.
  std::int64_t asked_wait_until = 0;
};

struct HealthAnswer {
  bool healthy = false;
  std::string reason;  // one line; "ok" when healthy
};

HealthAnswer JudgeHealth(const HealthFacts& facts);

struct HealthSources {
  const worker::Runner& runner;
  const worker::State& state;
  const metrics::PollMetrics& polls;
};
// /health, any method: 200 "ok\n" or 503 with the reason and a line feed.
httpserver::Response HandleHealth(const HealthSources& sources);

}  // namespace corbastrine::controlapi
