#include "internal/service/service_watchdog.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "internal/service/service_notify.h"

namespace corbastrine::service {
namespace {

// A watchdog timeout far too short for any real unit must not make the
// heartbeat spin.
constexpr std::chrono::milliseconds kShortestInterval{50};
// How late, beyond one beat, the I/O threads may answer the probe sent at
// the previous beat.
constexpr std::chrono::seconds kIOGrace{10};

}  // namespace

std::unique_ptr<Heartbeat> AnnounceReady(controlapi::Agent& agent, const worker::Runner& runner) {
  NotifyServiceReady();
  const std::optional<std::chrono::microseconds> timeout = ServiceWatchdogTimeout();
  if (!timeout) return nullptr;
  const auto interval =
      std::max<std::chrono::steady_clock::duration>(*timeout / 2, kShortestInterval);
  HeartbeatOptions options{
      .interval = interval,
      .progress =
          [&agent, &runner] {
            return Progress{agent.ProbeIO(), runner.ProgressDue()};
          },
      .ping = NotifyServiceAlive,
  };
  options.limits.io_silence =
      std::chrono::duration_cast<std::chrono::milliseconds>(interval) + kIOGrace;
  return std::make_unique<Heartbeat>(std::move(options));
}

}  // namespace corbastrine::service
