// Messages to the service manager that started the agent: that it is ready,
// and that it is still alive when the manager watches it. Where no manager
// listens (a console run, the tests, Windows) each call does nothing.
//
// Example:
//   platform::NotifyServiceReady();
//   if (auto timeout = platform::ServiceWatchdogTimeout()) { ... NotifyServiceAlive(); ... }
#pragma once

#include <chrono>
#include <optional>

namespace corbastrine::service {

// Tells the manager that start-up is complete.
void NotifyServiceReady();

// One watchdog ping: the manager restarts the agent when none has come for
// the watchdog's timeout.
void NotifyServiceAlive();

// The manager's watchdog timeout for this process; none when it does not
// watch it.
std::optional<std::chrono::microseconds> ServiceWatchdogTimeout();

}  // namespace corbastrine::service
