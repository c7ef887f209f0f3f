#include "internal/logging/log_throttle.h"

#include <gtest/gtest.h>

#include <chrono>

namespace corbastrine::logging {
namespace {

using std::chrono::seconds;

TEST(LogThrottleTest, SixAMinuteThenTheCountOfTheRest) {
  LogThrottle throttle(6, std::chrono::minutes(1));
  const LogThrottle::Clock::time_point start{};
  int logged = 0;
  for (int i = 0; i < 100; ++i) {
    const LogThrottle::Verdict verdict = throttle.Admit(start + seconds(i % 60));
    EXPECT_EQ(verdict.held_back, 0u);
    logged += verdict.log ? 1 : 0;
  }
  EXPECT_EQ(logged, 6);
  EXPECT_EQ(throttle.TakeHeldBack(start + seconds(59)), 0u);  // the minute still runs

  // The first line of the next minute is logged, after the count.
  const LogThrottle::Verdict next = throttle.Admit(start + seconds(61));
  EXPECT_TRUE(next.log);
  EXPECT_EQ(next.held_back, 94u);
}

TEST(LogThrottleTest, TheCountIsGivenOnceWhenTheFaultHasPassed) {
  LogThrottle throttle(1, seconds(10));
  const LogThrottle::Clock::time_point start{};
  EXPECT_TRUE(throttle.Admit(start).log);
  EXPECT_FALSE(throttle.Admit(start + seconds(1)).log);
  EXPECT_FALSE(throttle.Admit(start + seconds(2)).log);
  EXPECT_EQ(throttle.TakeHeldBack(start + seconds(11)), 2u);
  EXPECT_EQ(throttle.TakeHeldBack(start + seconds(12)), 0u);
  // A new window, with nothing held back from the last.
  const LogThrottle::Verdict again = throttle.Admit(start + seconds(13));
  EXPECT_TRUE(again.log);
  EXPECT_EQ(again.held_back, 0u);
}

}  // namespace
}  // namespace corbastrine::logging
