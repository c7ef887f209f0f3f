#include "internal/httpserver/limits/connection_cap.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corbastrine::httpserver {
namespace {

// A connection that records how the cap ended it.
struct FakeConnection final : ConnectionCap::Connection {
  void Evict() override { ++evicted; }
  void CloseNow() override { ++closed; }
  int evicted = 0;
  int closed = 0;
};

struct Seated {
  FakeConnection connection;
  std::optional<ConnectionCap::Seat> seat;
};

// Takes a seat for `c` and binds it; false when the cap turned it away.
bool Seat(ConnectionCap& cap, Seated& c) {
  c.seat = cap.Take();
  if (!c.seat) return false;
  c.seat->Bind(c.connection);
  return true;
}

TEST(ConnectionCapTest, AtTheCapTheLongestIdleGivesWayAndNoneIdleTurnsNewcomersAway) {
  ConnectionCap cap(3);
  Seated a, b, c;
  ASSERT_TRUE(Seat(cap, a));  // idle before its first request
  ASSERT_TRUE(Seat(cap, b));
  ASSERT_TRUE(Seat(cap, c));
  ASSERT_TRUE(b.seat->Busy());
  // a served a request and is idle again, after c: c is now the longest idle.
  ASSERT_TRUE(a.seat->Busy());
  a.seat->Idle();

  Seated d, e;
  ASSERT_TRUE(Seat(cap, d));
  EXPECT_EQ(c.connection.evicted, 1);
  EXPECT_EQ(a.connection.evicted, 0);
  EXPECT_FALSE(c.seat->Busy());  // its request came too late: it must end
  ASSERT_TRUE(Seat(cap, e));
  EXPECT_EQ(a.connection.evicted, 1);
  EXPECT_EQ(cap.size(), 3u);  // b, d, e; evicted seats do not count
  EXPECT_EQ(b.connection.evicted + d.connection.evicted + e.connection.evicted, 0);

  // Every seat busy: the newcomer is turned away and nobody is evicted.
  ASSERT_TRUE(d.seat->Busy());
  ASSERT_TRUE(e.seat->Busy());
  Seated f;
  EXPECT_FALSE(Seat(cap, f));
  EXPECT_EQ(b.connection.evicted + d.connection.evicted + e.connection.evicted, 0);

  // A connection that ends frees its seat.
  b.seat.reset();
  EXPECT_TRUE(Seat(cap, f));
  EXPECT_EQ(d.connection.evicted + e.connection.evicted, 0);
}

TEST(ConnectionCapTest, ASeatEvictedBeforeItIsBoundEvictsItsConnectionAsItBinds) {
  ConnectionCap cap(1);
  std::optional<ConnectionCap::Seat> first = cap.Take();
  ASSERT_TRUE(first);
  Seated second;
  ASSERT_TRUE(Seat(cap, second));
  FakeConnection late;
  first->Bind(late);
  EXPECT_EQ(late.evicted, 1);
}

TEST(ConnectionCapTest, CloseAllClosesEveryConnectionEvictedOrNot) {
  ConnectionCap cap(2);
  Seated a, b, c;
  ASSERT_TRUE(Seat(cap, a));
  ASSERT_TRUE(Seat(cap, b));
  ASSERT_TRUE(b.seat->Busy());
  ASSERT_TRUE(Seat(cap, c));  // evicts a, which has not ended yet
  cap.CloseAll();
  EXPECT_EQ(a.connection.closed, 1);
  EXPECT_EQ(b.connection.closed, 1);
  EXPECT_EQ(c.connection.closed, 1);
}

TEST(ConnectionCapTest, TheLimitIsAQuarterOfTheDescriptorsWithinBounds) {
  const std::pair<std::optional<std::size_t>, std::size_t> cases[] = {
      {std::nullopt, ConnectionCap::kMaxLimit}, {1024, 256}, {20000, ConnectionCap::kMaxLimit},
      {524288, ConnectionCap::kMaxLimit},       {2, 1},
  };
  for (const auto& [descriptors, limit] : cases) {
    SCOPED_TRACE(descriptors ? std::to_string(*descriptors) : "no limit");
    EXPECT_EQ(ConnectionCap::LimitFor(descriptors), limit);
  }
}

}  // namespace
}  // namespace corbastrine::httpserver
