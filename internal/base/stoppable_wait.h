// Waiting for a time unless a stop comes first, without polling: the wait
// ends at once when the stop is raised, from any thread.
//
// Not std::stop_token with condition_variable_any: in libstdc++ 12 that wait
// can miss a stop requested just as it begins (and its stop_callback can
// miss one on MinGW-w64), leaving a thread asleep for its whole period
// after it was asked to end. Here the flag and the wait share one mutex.
//
// Example:
//   base::StopFlag stop;   // shared with the thread
//   while (stop.WaitFor(interval)) Beat();
//   ...
//   stop.Raise();           // from the owner: the wait returns false at once
#pragma once

#include <chrono>

#include "internal/base/mutex.h"

namespace corbastrine::base {

class StopFlag {
 public:
  using Clock = CondVar::Clock;

  StopFlag() = default;
  StopFlag(const StopFlag&) = delete;
  StopFlag& operator=(const StopFlag&) = delete;

  // Ends every wait, those under way and those to come.
  void Raise() {
    const MutexLock lock(mu_);
    raised_ = true;
    changed_.SignalAll();
  }

  // Waits until `when`; false when the stop was raised first (or before).
  bool WaitUntil(Clock::time_point when) {
    const MutexLock lock(mu_);
    while (!raised_ && changed_.WaitUntil(mu_, when)) {
    }
    return !raised_;
  }

  // Waits for `how_long`; false when the stop was raised first (or before).
  bool WaitFor(Clock::duration how_long) { return WaitUntil(Clock::now() + how_long); }

 private:
  Mutex mu_;
  CondVar changed_;
  bool raised_ CORBASTRINE_GUARDED_BY(mu_) = false;
};

}  // namespace corbastrine::base
