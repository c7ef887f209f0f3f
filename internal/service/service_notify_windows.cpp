// No service manager on Windows speaks systemd's protocol: nothing to tell.
#include "internal/service/service_notify.h"

namespace corbastrine::service {

void NotifyServiceReady() {}

void NotifyServiceAlive() {}

std::optional<std::chrono::microseconds> ServiceWatchdogTimeout() { return std::nullopt; }

}  // namespace corbastrine::service
