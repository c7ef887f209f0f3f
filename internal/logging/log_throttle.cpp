/*
 * Counts lines in windows that start with a line rather than on a timer: the first one admitted
 * after the previous window was closed.
 */
#include "internal/logging/log_throttle.h"

namespace corbastrine::logging {

LogThrottle::Verdict LogThrottle::Admit(Clock::time_point now) {
  const std::uint64_t ended = TakeHeldBack(now);
  if (!open_) {
    open_ = true;
    window_start_ = now;
    logged_ = 0;
  }
  if (logged_ < lines_) {
    ++logged_;
    return {.log = true, .held_back = ended};
  }
  ++held_back_;
  return {.log = false, .held_back = ended};
}

std::uint64_t LogThrottle::TakeHeldBack(Clock::time_point now) {
  if (!open_ || now - window_start_ < window_) return 0;
  // Closing leaves logged_ as it is; the next Admit resets it when it opens a window.
  open_ = false;
  const std::uint64_t held_back = held_back_;
  held_back_ = 0;
  return held_back;
}

}  // namespace corbastrine::logging
