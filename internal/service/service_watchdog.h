// The agent under a service manager (systemd, Type=notify): once the control
// port listens it says it is ready and, when the unit has a watchdog, feeds
// it at half its timeout while the control server and the poll loop show
// progress. Outside a service manager it does nothing.
//
// Example:
//   options.on_listening = [&](std::uint16_t) {
//     heartbeat = service::AnnounceReady(*control, *runner);
//   };
#pragma once

#include <memory>

#include "internal/controlapi/agent.h"
#include "internal/service/heartbeat.h"
#include "internal/worker/runner.h"

namespace corbastrine::service {

// Sends the ready message; returns the heartbeat that feeds the watchdog, or
// null when none is asked for. The agent and the runner must outlive it.
std::unique_ptr<Heartbeat> AnnounceReady(controlapi::Agent& agent, const worker::Runner& runner);

}  // namespace corbastrine::service
