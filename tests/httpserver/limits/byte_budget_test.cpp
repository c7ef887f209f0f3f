#include "internal/httpserver/limits/byte_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace corbastrine::httpserver {
namespace {

namespace asio = boost::asio;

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

// Budget 400: 300 for owners that are not favoured together, 150 for each;
// a favoured owner may take all that is left.
TEST(ByteBudgetTest, OwnersShareTheBudgetAndAFavouredOneFindsWhatIsLeft) {
  ByteBudget budget(400);
  ASSERT_EQ(budget.common_limit(), 300u);
  ASSERT_EQ(budget.owner_limit(), 150u);
  asio::io_context ioc;
  std::vector<std::unique_ptr<ByteBudget::Holder>> holders;
  auto owned = [&](std::uint64_t id, bool favoured) -> ByteBudget::Holder& {
    holders.push_back(std::make_unique<ByteBudget::Holder>(budget, nullptr));
    holders.back()->Own(Owner{.id = id, .favoured = favoured});
    return *holders.back();
  };
  ByteBudget::Holder& a1 = owned(1, false);
  ByteBudget::Holder& a2 = owned(1, false);  // another connection of the same owner
  ByteBudget::Holder& b = owned(2, false);
  ByteBudget::Holder& c = owned(3, false);
  ByteBudget::Holder& favoured = owned(4, true);

  ByteBudget::Share a1_share(a1), a2_share(a2), b_share(b), c_share(c), f_share(favoured);
  ASSERT_TRUE(a1_share.GrowTo(100));
  EXPECT_FALSE(a2_share.GrowTo(51));  // the owner's part is 150 in all
  ASSERT_TRUE(a2_share.GrowTo(50));
  ASSERT_TRUE(b_share.GrowTo(150));
  EXPECT_FALSE(c_share.GrowTo(1));  // the part of owners not favoured is spent
  ASSERT_TRUE(f_share.GrowTo(100));
  EXPECT_EQ(budget.left(), 0u);

  // An owner not yet known holds nothing until it is asked for.
  bool asked = false;
  ByteBudget::Holder unknown(budget, [&]() -> asio::awaitable<std::optional<Owner>> {
    asked = true;
    co_return Owner{.id = 5};
  });
  ByteBudget::Share u_share(unknown);
  f_share.ShrinkTo(0);
  a1_share.ShrinkTo(40);
  EXPECT_FALSE(u_share.GrowTo(1));
  bool learned = false;
  asio::co_spawn(ioc, unknown.Learn(), [&](std::exception_ptr, bool ok) { learned = ok; });
  ioc.run();
  EXPECT_TRUE(asked && learned);
  EXPECT_FALSE(u_share.GrowTo(61));  // 300 - 40 - 50 - 150 = 60 left in the common part
  EXPECT_TRUE(u_share.GrowTo(60));
  EXPECT_TRUE(f_share.GrowTo(100));  // and the favoured owner still finds its room

  for (ByteBudget::Share* share : {&a1_share, &a2_share, &b_share, &u_share, &f_share}) {
    share->ShrinkTo(0);
  }
  EXPECT_EQ(budget.left(), 400u);
  EXPECT_TRUE(c_share.GrowTo(150));
}

// Budget 400. Clients that cannot be told apart (anonymous) hold the part
// of owners not favoured together, 300, not one owner's half of it; a
// connection told later that it is a favoured owner's (it showed the key)
// takes what it holds along, and may then draw on the rest.
TEST(ByteBudgetTest, AnonymousClientsHoldTheCommonPartAndAFavouredOneTakesItsBytesAlong) {
  ByteBudget budget(400);
  const Owner anonymous{.id = 0, .anonymous = true};
  ByteBudget::Holder page(budget, nullptr), script(budget, nullptr), tool(budget, nullptr);
  for (ByteBudget::Holder* h : {&page, &script, &tool}) h->Own(anonymous);
  ByteBudget::Share page_share(page), script_share(script), tool_share(tool);
  ASSERT_TRUE(page_share.GrowTo(200));
  ASSERT_TRUE(script_share.GrowTo(80));
  ASSERT_TRUE(tool_share.GrowTo(20));
  EXPECT_FALSE(tool_share.GrowTo(21));  // 300 in all

  tool.Own(Owner{.id = 2, .favoured = true});
  EXPECT_TRUE(script_share.GrowTo(100));  // the 20 the tool holds are the favoured's now
  EXPECT_FALSE(script_share.GrowTo(101));
  EXPECT_TRUE(tool_share.GrowTo(100));  // the rest of the budget
  EXPECT_EQ(budget.left(), 0u);

  // And back: what it holds counts in the common part again, past it even;
  // only growing is refused.
  tool.Own(anonymous);
  page_share.ShrinkTo(150);
  EXPECT_FALSE(script_share.GrowTo(101));
  tool_share.ShrinkTo(0);
  EXPECT_TRUE(script_share.GrowTo(150));
  for (ByteBudget::Share* share : {&page_share, &script_share}) share->ShrinkTo(0);
  EXPECT_EQ(budget.left(), 400u);
}

}  // namespace
}  // namespace corbastrine::httpserver
