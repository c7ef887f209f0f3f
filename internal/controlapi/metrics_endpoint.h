// GET /metrics: the node in Prometheus' text format, built afresh at each
// scrape from counters that polling and the control server keep as they go
// (no lock is held across anything slow, so a scrape never holds them up).
// No setting, identifier or secret appears in any series or label: the only
// texts are the build's version and platform and the fixed label sets.
//
// Example:
//   Response r = HandleMetrics({.version = "vNext", .runner = runner, ...});
#pragma once

#include <string_view>

#include "internal/controlapi/control_metrics.h"
#include "internal/httpserver/http_types.h"
#include "internal/metrics/poll_metrics.h"
#include "internal/worker/runner.h"
#include "internal/worker/state.h"

namespace corbastrine::controlapi {

struct MetricsSources {
  std::string_view version;
  std::string_view platform;
  const worker::Runner& runner;
  const worker::State& state;
  const metrics::PollMetrics& polls;
  const ControlMetrics& control;
  ControlMetrics::ServerNow server;
};

// Any method, as /status.
httpserver::Response HandleMetrics(const MetricsSources& sources);

}  // namespace corbastrine::controlapi
