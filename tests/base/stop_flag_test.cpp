#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "internal/base/stoppable_wait.h"

namespace corbastrine::base {
namespace {

using namespace std::chrono_literals;

// A raise that lands before, during or just as a wait begins ends it: a
// missed one would leave the wait asleep for its hour, and the test would
// time out.
TEST(StopFlagTest, ARaiseEndsTheWaitWheneverItLands) {
  for (int i = 0; i < 300; ++i) {
    StopFlag stop;
    std::thread raiser([&] { stop.Raise(); });
    EXPECT_FALSE(stop.WaitFor(1h));
    raiser.join();
    EXPECT_FALSE(stop.WaitUntil(StopFlag::Clock::now() + 1h)) << "a later wait";
  }
}

TEST(StopFlagTest, WithoutARaiseAWaitEndsAtItsTime) {
  StopFlag stop;
  EXPECT_TRUE(stop.WaitFor(1ms));
  EXPECT_TRUE(stop.WaitUntil(StopFlag::Clock::now() - 1s));
}

}  // namespace
}  // namespace corbastrine::base
