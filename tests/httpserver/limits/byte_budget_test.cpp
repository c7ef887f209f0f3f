#include "internal/httpserver/limits/byte_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace corbastrine::httpserver {
namespace {

TEST(ByteBudgetTest, SharesGrowWithinTheTotalAndGiveBackWhenDone) {
  ByteBudget budget(100);
  ByteBudget::Share a = budget.NewShare();
  ASSERT_TRUE(a.GrowTo(60));
  {
    ByteBudget::Share b = budget.NewShare();
    EXPECT_FALSE(b.GrowTo(41));  // refused whole, not in part
    EXPECT_EQ(b.size(), 0u);
    EXPECT_TRUE(b.GrowTo(40));
    EXPECT_EQ(budget.left(), 0u);
  }
  EXPECT_EQ(budget.left(), 40u);  // b gave its part back

  a.ShrinkTo(10);
  EXPECT_EQ(budget.left(), 90u);
  ByteBudget::Share moved = std::move(a);
  EXPECT_EQ(moved.size(), 10u);
  EXPECT_EQ(a.size(), 0u);  // NOLINT(bugprone-use-after-move): moved-from shares hold nothing
  moved = budget.NewShare();
  EXPECT_EQ(budget.left(), 100u);
  EXPECT_FALSE(ByteBudget::Share().GrowTo(1));
}

TEST(ByteBudgetTest, ThreadsRacingForTheLastBytesNeverOverdraw) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  ByteBudget budget(1000);
  std::atomic<int> holders = 0;
  std::atomic<int> most = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        ByteBudget::Share share = budget.NewShare();
        if (!share.GrowTo(300)) continue;
        const int now = ++holders;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        --holders;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_LE(most.load(), 3);  // 3 x 300 fit in 1000, 4 do not
  EXPECT_EQ(budget.left(), 1000u);
}

}  // namespace
}  // namespace corbastrine::httpserver
