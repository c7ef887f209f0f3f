// Holds back a log line that repeats too often: at most `lines` of them per
// `window`, and for the rest one line later that says how many were held
// back, so that a fault that recurs every few milliseconds cannot fill the
// log while it lasts.
//
// Example:
//   LogThrottle throttle(6, std::chrono::minutes(1));
//   const auto verdict = throttle.Admit(std::chrono::steady_clock::now());
//   if (verdict.held_back > 0) Log(std::to_string(verdict.held_back) + " more not logged");
//   if (verdict.log) Log(line);
#pragma once

#include <chrono>
#include <cstdint>

namespace corbastrine::logging {

class LogThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  LogThrottle(int lines, Clock::duration window) : lines_(lines), window_(window) {}

  struct Verdict {
    bool log;  // whether to log the line
    // Lines held back in the window that has just ended, to report first;
    // 0 when there were none.
    std::uint64_t held_back;
  };
  // For a line that is about to be logged.
  Verdict Admit(Clock::time_point now);
  // For the moment the fault has passed: the lines held back in a window
  // that has ended by `now`, once (0 when none, or the window still runs).
  std::uint64_t TakeHeldBack(Clock::time_point now);
  // Whether lines have been held back and not yet taken.
  bool HoldsBack() const { return held_back_ > 0; }

 private:
  const int lines_;
  const Clock::duration window_;
  Clock::time_point window_start_{};
  int logged_ = 0;  // in the current window
  std::uint64_t held_back_ = 0;
  bool open_ = false;  // whether a window has begun
};

}  // namespace corbastrine::logging
