// The watchdog's heartbeat: a thread of its own pings at a fixed interval,
// but only while the agent shows progress (the control server's I/O threads
// answered its last liveness probe, and the poll loop is not well past the
// time it was due to go on), so that a hung agent falls silent and its
// service manager restarts it. A loop that was stopped on request is not
// hung.
//
// Example:
//   auto progress = [&] { return Progress{server.ProbeIO(), runner.ProgressDue()}; };
//   Heartbeat heartbeat(
//       {.interval = 15s, .progress = progress, .ping = service::NotifyServiceAlive});
//   // pings until destroyed
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "internal/base/stoppable_wait.h"

namespace corbastrine::service {

using SteadyTime = std::chrono::steady_clock::time_point;

// The signs of progress read before each ping.
struct Progress {
  // When the control server's I/O threads last answered a liveness probe;
  // none while not serving. Read once per beat, which sends the next probe.
  std::optional<SteadyTime> io;
  // When the poll loop must next go on; none while it is stopped.
  std::optional<SteadyTime> poll_due;
};

struct HeartbeatLimits {
  // The I/O threads answered no probe for this long: none of them gets to
  // run handlers. With a probe sent at each beat, a live server's last
  // answer is about one interval old: this must be longer.
  std::chrono::milliseconds io_silence{25000};
  // How far past its due time the poll loop may be before it counts as
  // hung: the exchange's own limit is in the due time, this covers loading
  // the settings and saving the last job around it.
  std::chrono::milliseconds poll_grace{10000};
};

// Why `progress` shows a stalled agent at `now`; none when it shows a live
// one.
std::optional<std::string> Stall(const Progress& progress, SteadyTime now,
                                 const HeartbeatLimits& limits = {});

struct HeartbeatOptions {
  std::chrono::steady_clock::duration interval;
  std::function<Progress()> progress;
  std::function<void()> ping;
  HeartbeatLimits limits = {};
  std::function<SteadyTime()> now = [] { return std::chrono::steady_clock::now(); };
};

class Heartbeat {
 public:
  // Starts the thread; the first check comes one interval later.
  explicit Heartbeat(HeartbeatOptions options);
  // Ends the thread and waits for it.
  ~Heartbeat();
  Heartbeat(const Heartbeat&) = delete;
  Heartbeat& operator=(const Heartbeat&) = delete;

 private:
  // The heartbeat thread: a ping each interval while the agent shows it
  // goes on, until the destructor raises `stop_`.
  void Beat();

  const HeartbeatOptions options_;
  base::StopFlag stop_;
  std::thread thread_;
};

}  // namespace corbastrine::service
