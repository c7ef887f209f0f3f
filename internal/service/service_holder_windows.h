// Windows: the service's own process, which holds the control port for the
// agent. It binds the listening sockets, runs the agent as its child in a
// job (so that the agent never outlives it), starts the agent again when it
// ends, after a pause that doubles from 1 s to 30 s (back to 1 s after a
// run of a minute or more), and on a stop asks the agent to stop and ends
// it should it not within the stop limit.
//
// Example:
//   std::uint32_t exit_code = service::HoldAgent(options, report, stop_event);
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>

#include "internal/service/service_manager.h"
#include "internal/service/service_run.h"

namespace corbastrine::service {

inline constexpr std::chrono::milliseconds kFirstRestartPause{1000};
inline constexpr std::chrono::milliseconds kLastRestartPause{30000};
// A run at least this long counts as steady: the next pause is the first.
inline constexpr std::chrono::milliseconds kSteadyRun{60000};

// The pause before the agent starts again, after `previous` (zero before the
// first restart) and a run of `ran`.
std::chrono::milliseconds NextRestartPause(std::chrono::milliseconds previous,
                                           std::chrono::milliseconds ran);

// Holds the port and runs the agent until `stop` is set; tells `report` the
// service's state. Returns the service's exit code: kServeFailed when the
// port could not be bound.
std::uint32_t HoldAgent(const HolderOptions& options,
                        const std::function<void(State, std::uint32_t)>& report, HANDLE stop,
                        std::chrono::milliseconds stop_limit);

}  // namespace corbastrine::service
