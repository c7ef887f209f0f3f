// systemd's notification protocol through libsystemd: every call is a no-op
// unless NOTIFY_SOCKET (and, for the watchdog, WATCHDOG_USEC naming this
// process) is set in the environment.
#include <systemd/sd-daemon.h>

#include <cstdint>

#include "internal/service/service_notify.h"

namespace corbastrine::service {

// The environment is kept as it is (unset_environment = 0): the watchdog's
// variables are read again on every check, and NotifyAccess=main keeps
// children that inherit them from speaking for the agent.

void NotifyServiceReady() { (void)sd_notify(0, "READY=1"); }

void NotifyServiceAlive() { (void)sd_notify(0, "WATCHDOG=1"); }

std::optional<std::chrono::microseconds> ServiceWatchdogTimeout() {
  std::uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return std::nullopt;
  return std::chrono::microseconds(usec);
}

}  // namespace corbastrine::service
