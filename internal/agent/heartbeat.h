// The watchdog's heartbeat: a thread of its own pings at a fixed interval,
// but only while the agent shows progress (every I/O thread of the control
// server has come back from its handlers lately, and the poll loop is not
// well past the time it was due to go on), so that a hung agent falls silent
// and its service manager restarts it. A loop that was stopped on request is
// not hung.
//
// Example:
//   auto progress = [&] { return Progress{server.IoProgress(), runner.ProgressDue()}; };
//   Heartbeat heartbeat(
//       {.interval = 15s, .progress = progress, .ping = platform::NotifyServiceAlive});
//   // pings until destroyed
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace corbastrine::agent {

using SteadyTime = std::chrono::steady_clock::time_point;

// The signs of progress read before each ping.
struct Progress {
  // The oldest of the I/O threads' latest marks; none while not serving.
  std::optional<SteadyTime> io;
  // When the poll loop must next go on; none while it is stopped.
  std::optional<SteadyTime> poll_due;
};

struct HeartbeatLimits {
  // An I/O thread that has not marked for this long is stuck in a handler
  // (they mark every second while free).
  std::chrono::milliseconds io_silence{10000};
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
  void loop(std::stop_token stop);

  const HeartbeatOptions options_;
  std::jthread thread_;
};

}  // namespace corbastrine::agent
