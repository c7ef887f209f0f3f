// The start-up sequence, shared by the console program and the service:
// the configuration path and its seed, the objects that live for the whole
// run (State, Runner, Agent with its hardware probe), the first poll and the
// start line. Serving the control API is left to the caller.
//
// Example:
//   std::unique_ptr<cmd::Node> node = cmd::StartNode();
//   const base::Status served = node->Serve();  // fails, or succeeds after Shutdown
#pragma once

#include <memory>
#include <string>

#include "cmd/corbastrine/version.h"
#include "internal/base/error.h"
#include "internal/controlapi/agent.h"
#include "internal/history/history.h"
#include "internal/metrics/poll_metrics.h"
#include "internal/service/heartbeat.h"
#include "internal/service/service_run.h"
#include "internal/worker/runner.h"
#include "internal/worker/state.h"

namespace corbastrine::cmd {

class Node final : public service::Hosted {
 public:
  // Serves the control API; returns only when serving has failed or ended.
  [[nodiscard]] base::Status Serve() override { return control->Serve(); }
  void Shutdown() override { control->Shutdown(); }
  // Stops polling, then waits for the control service's work in progress.
  void Stop() override;

  // Declared in this order so that the State outlives those that use it,
  // and the heartbeat, which watches the runner and the agent, ends first.
  worker::State state;
  // The day's exchanges, told by the runner, shown by the agent.
  history::History history;
  // The counts of the runner's exchanges, for /metrics and /health.
  metrics::PollMetrics polls;
  std::unique_ptr<worker::Runner> runner;
  std::unique_ptr<controlapi::Agent> control;
  // Feeds a service manager's watchdog once the port listens (systemd).
  std::unique_ptr<service::Heartbeat> heartbeat;
};

// Runs the start-up sequence up to serving; `events` hears of the start line
// and, later, of the control port listening.
std::unique_ptr<Node> StartNode(service::StartEvents events = {});

}  // namespace corbastrine::cmd
