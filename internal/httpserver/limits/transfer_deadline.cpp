#include "internal/httpserver/limits/transfer_deadline.h"

#include <algorithm>

namespace corbastrine::httpserver {

TransferDeadline::TransferDeadline(const TransferRules& rules, Clock::time_point start)
    : rules_(rules), start_(start), last_(start) {}

void TransferDeadline::Moved(std::size_t bytes, Clock::time_point now) {
  if (bytes == 0) return;
  moved_ += bytes;
  last_ = now;
}

TransferDeadline::Clock::time_point TransferDeadline::Next() const {
  Clock::time_point next = last_ + rules_.stall;
  if (rules_.whole) next = std::min(next, start_ + *rules_.whole);
  if (rules_.min_rate > 0) {
    // The floor is met until the time at which what has moved is exactly
    // the rate's due.
    const std::chrono::duration<double> earned(static_cast<double>(moved_) /
                                               static_cast<double>(rules_.min_rate));
    next =
        std::min(next, start_ + rules_.grace + std::chrono::duration_cast<Clock::duration>(earned));
  }
  return next;
}

}  // namespace corbastrine::httpserver
