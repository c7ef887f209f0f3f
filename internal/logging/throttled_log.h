// A log line that may repeat often, from any thread, held back as
// LogThrottle says (log_throttle.h): at most `lines` of them per `window`,
// then one line with the count of the rest. The count comes with the next
// line or the next Flush once the window has ended; a Flush while nothing
// was held back costs no lock.
//
// Example:
//   ThrottledLog refusals(6, std::chrono::minutes(1), "http: ", "refusals");
//   refusals.Log("http: refused POST /stop: ...");
//   refusals.Flush();   // on a later request: "http: 12 more refusals not logged"
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "internal/base/mutex.h"
#include "internal/logging/log_throttle.h"

namespace corbastrine::logging {

class ThrottledLog {
 public:
  // The count's line is `prefix` + "<n> more " + `what` + " not logged".
  ThrottledLog(int lines, LogThrottle::Clock::duration window, std::string prefix,
               std::string what);
  ThrottledLog(const ThrottledLog&) = delete;
  ThrottledLog& operator=(const ThrottledLog&) = delete;

  void Log(std::string_view line) CORBASTRINE_EXCLUDES(mu_);
  void Flush() CORBASTRINE_EXCLUDES(mu_);

 private:
  void LogHeldBack(std::uint64_t held_back) const;

  const std::string prefix_;
  const std::string what_;
  base::Mutex mu_;
  LogThrottle throttle_ CORBASTRINE_GUARDED_BY(mu_);
  // Whether lines were held back and not yet counted: read without the lock.
  std::atomic<bool> held_back_{false};
};

}  // namespace corbastrine::logging
