// Waiting for a time unless a stop comes first, without polling: the wait
// ends at once when stop is requested on the token.
//
// Example:
//   if (!base::WaitUntil(stop, next_tick)) return;  // stopped
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace corbastrine::base {

// Waits until `when`; false when `stop` was requested first (or before).
template <class Clock, class Duration>
bool WaitUntil(std::stop_token stop, std::chrono::time_point<Clock, Duration> when) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait_until(lock, stop, when, [] { return false; });
  return !stop.stop_requested();
}

// Waits for `how_long`; false when `stop` was requested first (or before).
template <class Rep, class Period>
bool WaitFor(std::stop_token stop, std::chrono::duration<Rep, Period> how_long) {
  return WaitUntil(stop, std::chrono::steady_clock::now() + how_long);
}

}  // namespace corbastrine::base
