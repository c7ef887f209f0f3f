// When a transfer in progress on a connection (a request's head, its body,
// a reply) is given up unless more of it moves. Three rules, each far from
// anything an honest local client does:
//   - no pause longer than the stall limit;
//   - the whole within a time limit, for a transfer that has one (a head);
//   - once a grace period is over, no slower on average, since the transfer
//     began, than a floor rate (bodies and replies).
// A client that sends or reads a byte now and then can otherwise hold its
// buffers, and its connection, for as long as it likes.
//
// Example:
//   TransferDeadline deadline({.stall = 30s, .min_rate = 1024, .grace = 10s}, Clock::now());
//   for (;;) {
//     timer.expires_at(deadline.Next());   // a read raced against the timer
//     ...                                  // n bytes came
//     deadline.Moved(n, Clock::now());
//   }
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace corbastrine::httpserver {

struct TransferRules {
  using Clock = std::chrono::steady_clock;

  Clock::duration stall;                                // the longest pause
  std::optional<Clock::duration> whole = std::nullopt;  // all of it within this, when set
  std::size_t min_rate = 0;                             // bytes a second on average; 0 for no floor
  Clock::duration grace{};                              // before the floor applies
};

class TransferDeadline {
 public:
  using Clock = TransferRules::Clock;

  TransferDeadline(const TransferRules& rules, Clock::time_point start);

  // `bytes` more moved at `now`.
  void Moved(std::size_t bytes, Clock::time_point now);
  // When the transfer is given up unless more moves before.
  Clock::time_point Next() const;
  std::size_t moved() const { return moved_; }

 private:
  TransferRules rules_;
  Clock::time_point start_;
  Clock::time_point last_;  // when bytes last moved
  std::size_t moved_ = 0;
};

}  // namespace corbastrine::httpserver
