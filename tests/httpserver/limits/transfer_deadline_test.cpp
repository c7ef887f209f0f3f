#include "internal/httpserver/limits/transfer_deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace corbastrine::httpserver {
namespace {

using Clock = TransferDeadline::Clock;
using std::chrono::seconds;

TEST(TransferDeadlineTest, EachRuleSetsTheDeadlineWhenItIsTheFirstToRunOut) {
  const Clock::time_point t0{};
  struct Case {
    std::string name;
    TransferRules rules;
    std::size_t moved;  // at t0 + 5 s
    Clock::duration after_t0;
  };
  const Case cases[] = {
      {"a pause: the stall limit from the last byte", {.stall = seconds(30)}, 10, seconds(35)},
      {"nothing moved: the stall limit from the start", {.stall = seconds(30)}, 0, seconds(30)},
      {"a head: the whole time limit from its start",
       {.stall = seconds(30), .whole = seconds(20)},
       10,
       seconds(20)},
      {"a floor rate: the grace, then a second for each rate's worth moved",
       {.stall = seconds(30), .min_rate = 1024, .grace = seconds(10)},
       5 * 1024,
       seconds(15)},
      {"a floor rate met well: the stall limit first",
       {.stall = seconds(30), .min_rate = 1024, .grace = seconds(10)},
       1 << 20,
       seconds(35)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransferDeadline deadline(c.rules, t0);
    deadline.Moved(c.moved, t0 + seconds(5));
    EXPECT_EQ(deadline.Next(), t0 + c.after_t0);
  }
}

// A client that sends 20 KiB at once and then a byte every 25 s never pauses
// for the stall limit, yet falls below the floor once the 20 KiB no longer
// cover the time since it began.
TEST(TransferDeadlineTest, ADripUnderTheStallLimitFallsBelowTheFloor) {
  const Clock::time_point t0{};
  TransferDeadline deadline({.stall = seconds(30), .min_rate = 1024, .grace = seconds(10)}, t0);
  deadline.Moved(20 * 1024, t0);
  Clock::time_point now = t0;
  int drips = 0;
  while (now + seconds(25) <= deadline.Next() && drips < 100) {
    now += seconds(25);
    deadline.Moved(1, now);
    ++drips;
  }
  EXPECT_EQ(drips, 1);
  EXPECT_GE(deadline.Next(), t0 + seconds(30));
  EXPECT_LT(deadline.Next(), t0 + seconds(31));
}

}  // namespace
}  // namespace corbastrine::httpserver
