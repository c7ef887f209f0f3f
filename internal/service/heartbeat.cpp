#include "internal/service/heartbeat.h"

#include <system_error>
#include <utility>

#include "internal/logging/logger.h"

namespace corbastrine::service {
namespace {

std::string Seconds(std::chrono::steady_clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
}

}  // namespace

std::optional<std::string> Stall(const Progress& progress, SteadyTime now,
                                 const HeartbeatLimits& limits) {
  if (!progress.io) return "the control server does not serve";
  if (now - *progress.io > limits.io_silence) {
    return "the control server's I/O threads have run nothing for " + Seconds(now - *progress.io);
  }
  if (progress.poll_due && now - *progress.poll_due > limits.poll_grace) {
    return "the poll loop is " + Seconds(now - *progress.poll_due) + " overdue";
  }
  return std::nullopt;
}

Heartbeat::Heartbeat(HeartbeatOptions options) : options_(std::move(options)) {
  try {
    thread_ = std::thread([this] { Beat(); });
  } catch (const std::system_error& e) {
    // Without pings the service manager restarts the agent, which is the
    // best left to do for a process that cannot start a thread.
    logging::Log(std::string("watchdog: cannot start the heartbeat: ") + e.what());
  }
}

Heartbeat::~Heartbeat() {
  stop_.Raise();
  if (thread_.joinable()) thread_.join();
}

void Heartbeat::Beat() {
  bool stalled = false;
  while (stop_.WaitFor(options_.interval)) {
    const std::optional<std::string> why =
        Stall(options_.progress(), options_.now(), options_.limits);
    if (!why) {
      options_.ping();
      if (stalled) logging::Log("watchdog: progress again; pinging");
      stalled = false;
    } else if (!stalled) {
      // Once per stall: it lasts until the service manager ends the agent.
      logging::Log("watchdog: no ping while " + *why);
      stalled = true;
    }
  }
}

}  // namespace corbastrine::service
