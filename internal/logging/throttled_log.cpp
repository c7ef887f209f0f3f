/*
 * Puts a lock around the throttle and turns its verdicts into log entries, mirroring in an atomic
 * whether a count is pending so that Flush can return early.
 */
#include "internal/logging/throttled_log.h"

#include <string>
#include <utility>

#include "internal/logging/logger.h"

namespace corbastrine::logging {

ThrottledLog::ThrottledLog(int lines, LogThrottle::Clock::duration window, std::string prefix,
                           std::string what)
    : prefix_(std::move(prefix)), what_(std::move(what)), throttle_(lines, window) {}

void ThrottledLog::Log(std::string_view line) {
  const base::MutexLock lock(mu_);
  const LogThrottle::Verdict verdict = throttle_.Admit(LogThrottle::Clock::now());
  // The ended window's count goes out before the line that opens the next window.
  LogHeldBack(verdict.held_back);
  if (verdict.log) logging::Log(line);
  held_back_.store(throttle_.HoldsBack(), std::memory_order_relaxed);
}

void ThrottledLog::Flush() {
  // Relaxed is enough: throttle_ itself is read only under mu_, and a stale false merely leaves
  // the count to a later call.
  if (!held_back_.load(std::memory_order_relaxed)) return;
  const base::MutexLock lock(mu_);
  // Nothing yet while the window runs: the count comes once it has ended.
  LogHeldBack(throttle_.TakeHeldBack(LogThrottle::Clock::now()));
  held_back_.store(throttle_.HoldsBack(), std::memory_order_relaxed);
}

void ThrottledLog::LogHeldBack(std::uint64_t held_back) const {
  if (held_back == 0) return;
  logging::Log(prefix_ + std::to_string(held_back) + " more " + what_ + " not logged");
}

}  // namespace corbastrine::logging
