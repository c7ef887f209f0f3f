#include "internal/worker/runner.h"

#include <condition_variable>
#include <system_error>

#include "internal/timefmt/timestamp.h"

namespace corbastrine::worker {

std::unique_ptr<Runner> Runner::New(std::string cfgPath, State& state, RunnerOptions options) {
  return std::unique_ptr<Runner>(new Runner(std::move(cfgPath), state, std::move(options)));
}

Runner::Runner(std::string cfgPath, State& state, RunnerOptions options)
    : cfgPath_(std::move(cfgPath)),
      state_(state),
      options_(std::move(options)),
      client_(options_.client ? options_.client : platform::NewHttpClient()) {}

Runner::~Runner() { Stop(); }

base::Status Runner::Start() {
  std::lock_guard lock(lifecycle_);
  if (running_.load()) return base::Ok();
  // Before the runner shows as running: the last loop's time must not count.
  setProgressDue(std::chrono::steady_clock::now() + options_.request_timeout);
  running_ = true;
  state_.StartedAt = timefmt::Now().unix_nanos;
  try {
    // The previous loop's thread, if any, was joined by Stop.
    thread_ = std::jthread([this](std::stop_token stop) { loop(stop); });
  } catch (const std::system_error& e) {
    running_ = false;
    return base::Fail(std::string("cannot start the poll loop: ") + e.what());
  }
  return base::Ok();
}

void Runner::Stop() {
  std::lock_guard lock(lifecycle_);
  if (!running_.exchange(false)) return;
  // Wakes the loop's wait and aborts an exchange in flight; the loop then
  // ends at once.
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  state_.Online = false;
}

std::optional<std::chrono::steady_clock::time_point> Runner::ProgressDue() const {
  if (!running_.load()) return std::nullopt;
  using Clock = std::chrono::steady_clock;
  return Clock::time_point(Clock::duration(progress_due_.load()));
}

void Runner::setProgressDue(std::chrono::steady_clock::time_point due) {
  progress_due_.store(due.time_since_epoch().count());
}

void Runner::loop(std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  // The ticker: ticks fall every period after the loop starts; one that
  // falls due during an exchange is taken at once after it, and any further
  // ones missed meanwhile are dropped.
  Clock::time_point next_tick = Clock::now() + options_.period;
  std::mutex mutex;
  std::condition_variable_any tick;
  for (;;) {
    setProgressDue(Clock::now() + options_.request_timeout);
    (void)pollOnce(stop);  // every outcome is already in the State
    setProgressDue(next_tick);
    if (options_.after_exchange) options_.after_exchange();

    std::unique_lock lock(mutex);
    tick.wait_until(lock, stop, next_tick, [] { return false; });
    if (stop.stop_requested()) return;
    const Clock::time_point now = Clock::now();
    while (next_tick <= now) next_tick += options_.period;
  }
}

}  // namespace corbastrine::worker
