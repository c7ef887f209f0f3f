#include "internal/agent/service_watchdog.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "internal/platform/service_notify.h"

namespace corbastrine::agent {

// A watchdog timeout far too short for any real unit must not make the
// heartbeat spin.
constexpr std::chrono::milliseconds kShortestInterval{50};

std::unique_ptr<Heartbeat> AnnounceReady(const Agent& agent, const worker::Runner& runner) {
  platform::NotifyServiceReady();
  const std::optional<std::chrono::microseconds> timeout = platform::ServiceWatchdogTimeout();
  if (!timeout) return nullptr;
  return std::make_unique<Heartbeat>(HeartbeatOptions{
      .interval = std::max<std::chrono::steady_clock::duration>(*timeout / 2, kShortestInterval),
      .progress =
          [&agent, &runner] {
            return Progress{agent.IoProgress(), runner.ProgressDue()};
          },
      .ping = platform::NotifyServiceAlive,
  });
}

}  // namespace corbastrine::agent
