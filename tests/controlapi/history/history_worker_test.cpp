// /history's replies are built on the worker's own thread, and only a few
// wait at once: past them the answer is 503 at once, with nothing built.
#include "internal/controlapi/history/history_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/latch.h"

namespace corbastrine::controlapi {
namespace {

using httpserver::Response;

TEST(HistoryWorkerTest, BuildsOffTheCallersThreadAndRefusesBeyondTheFewThatMayWait) {
  test_support::Latch release(1);
  test_support::Latch answered(static_cast<int>(HistoryWorker::kMostWaiting) + 1);
  std::mutex mu;
  std::vector<int> statuses;
  std::atomic<int> built = 0;
  std::atomic<bool> on_caller = false;
  const std::thread::id caller = std::this_thread::get_id();
  {
    HistoryWorker worker;
    for (std::size_t i = 0; i <= HistoryWorker::kMostWaiting; ++i) {
      worker.Answer(
          [&] {
            release.Wait();
            ++built;
            if (std::this_thread::get_id() == caller) on_caller = true;
            return Response{};
          },
          [&](Response reply) {
            {
              const std::lock_guard lock(mu);
              statuses.push_back(reply.status);
            }
            answered.CountDown();
          });
    }
    // The one past the few was answered at once, while the rest wait.
    {
      const std::lock_guard lock(mu);
      EXPECT_EQ(statuses, std::vector<int>{503});
    }
    release.CountDown();
    answered.Wait();
  }
  EXPECT_EQ(built, static_cast<int>(HistoryWorker::kMostWaiting));
  EXPECT_FALSE(on_caller);
  EXPECT_EQ(statuses.size(), HistoryWorker::kMostWaiting + 1);
  for (std::size_t i = 1; i < statuses.size(); ++i) EXPECT_EQ(statuses[i], 200) << i;
}

}  // namespace
}  // namespace corbastrine::controlapi
