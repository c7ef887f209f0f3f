// The pause before the holder starts a dead agent again: never a busy loop,
// never longer than the last pause, back to the first after a steady run.
#include "internal/service/service_holder_windows.h"

#include <gtest/gtest.h>

#include <chrono>

namespace corbastrine::service {
namespace {

using std::chrono::milliseconds;

TEST(ServiceHolderTest, RestartPauseDoublesUpToItsBoundAndStartsOverAfterASteadyRun) {
  struct Case {
    milliseconds previous, ran, next;
  };
  const Case cases[] = {
      {milliseconds{0}, milliseconds{0}, kFirstRestartPause},
      {milliseconds{0}, kSteadyRun * 10, kFirstRestartPause},
      {milliseconds{1000}, milliseconds{200}, milliseconds{2000}},
      {milliseconds{16000}, milliseconds{200}, kLastRestartPause},
      {kLastRestartPause, milliseconds{200}, kLastRestartPause},
      {kLastRestartPause, kSteadyRun - milliseconds{1}, kLastRestartPause},
      {kLastRestartPause, kSteadyRun, kFirstRestartPause},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NextRestartPause(c.previous, c.ran), c.next)
        << c.previous.count() << " ms before, ran " << c.ran.count() << " ms";
  }
}

}  // namespace
}  // namespace corbastrine::service
