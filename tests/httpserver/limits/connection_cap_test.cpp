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
  EXPECT_EQ(cap.turned_away(), 0u);  // evictions are not counted
  Seated f;
  EXPECT_FALSE(Seat(cap, f));
  EXPECT_EQ(b.connection.evicted + d.connection.evicted + e.connection.evicted, 0);
  EXPECT_EQ(cap.turned_away(), 1u);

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

// Seats `c` for `owner` at a shared cap, busy: its owner told as soon as
// the cap wants it, and once it is busy in any case; false when it was
// turned away.
bool SeatAs(ConnectionCap& cap, Seated& c, Owner owner) {
  if (!Seat(cap, c)) return false;
  if (c.seat->WantsOwner() && !c.seat->Own(owner)) return false;
  return c.seat->Busy() && c.seat->Own(owner);
}

int Evicted(const std::vector<Seated>& seats) {
  int evicted = 0;
  for (const Seated& s : seats) evicted += s.connection.evicted;
  return evicted;
}

// Every seat busy: a newcomer takes the seat of the owner that holds the
// most when that one holds at least two more than its own owner, a
// favoured newcomer whenever another owner holds any; an owner not
// favoured never takes a favoured one's.
TEST(ConnectionCapTest, AtABusyCapANewcomerTakesTheSeatOfTheOwnerThatHoldsTheMost) {
  const Owner a{.id = 1}, b{.id = 2}, c{.id = 3}, d{.id = 4};
  const Owner root{.id = 0, .favoured = true};
  ConnectionCap cap(4, ConnectionCap::Sharing::kByOwner);
  std::vector<Seated> a_seats(3);
  for (Seated& s : a_seats) ASSERT_TRUE(SeatAs(cap, s, a));
  Seated b1;
  ASSERT_TRUE(SeatAs(cap, b1, b));

  Seated more_a;
  EXPECT_FALSE(SeatAs(cap, more_a, a));  // a holds the most already
  EXPECT_EQ(Evicted(a_seats) + b1.connection.evicted, 0);
  Seated c1;
  EXPECT_TRUE(SeatAs(cap, c1, c));              // a: 3 >= 0 + 2
  EXPECT_EQ(a_seats[0].connection.evicted, 1);  // the one busy the longest
  Seated d1;
  EXPECT_TRUE(SeatAs(cap, d1, d));  // a: 2 >= 0 + 2
  EXPECT_EQ(Evicted(a_seats), 2);
  Seated e1;
  EXPECT_FALSE(SeatAs(cap, e1, Owner{.id = 5}));  // everyone holds one
  EXPECT_EQ(cap.size(), 4u);

  std::vector<Seated> root_seats(4);
  for (Seated& s : root_seats) EXPECT_TRUE(SeatAs(cap, s, root));
  EXPECT_EQ(
      Evicted(a_seats) + b1.connection.evicted + c1.connection.evicted + d1.connection.evicted, 6);
  Seated stranger, more_root;
  EXPECT_FALSE(SeatAs(cap, stranger, Owner{.id = 6}));
  EXPECT_FALSE(SeatAs(cap, more_root, root));  // nobody else holds a seat
  EXPECT_EQ(Evicted(root_seats), 0);
  // Turned away once they were asked who they are: more_a and e1, whose
  // pleas gave way to newcomers, more_root, and the stranger once its plea
  // ends unmade.
  EXPECT_EQ(cap.turned_away(), 3u);
  stranger.seat.reset();
  EXPECT_EQ(cap.turned_away(), 4u);
}

// Owners are asked for near the cap only; seats busy since before count as
// one owner of their own, whose requests in progress are never ended for a
// newcomer (they may be a favoured owner's). Newcomers wait over the cap in
// at most half as many places again; one refused a seat pleads there, in a
// place the next newcomer takes when none other is free, and is seated
// once told its owner is favoured after all.
TEST(ConnectionCapTest, OwnersAreWantedNearTheCapAndNewcomersWaitOrPleadInFewPlaces) {
  ConnectionCap cap(4, ConnectionCap::Sharing::kByOwner);
  std::vector<Seated> early(3);
  ASSERT_TRUE(Seat(cap, early[0]));
  ASSERT_TRUE(early[0].seat->Busy());
  EXPECT_FALSE(early[0].seat->WantsOwner());  // 1 of 4 seats
  ASSERT_TRUE(Seat(cap, early[1]));
  ASSERT_TRUE(Seat(cap, early[2]));
  ASSERT_TRUE(early[1].seat->Busy());
  EXPECT_TRUE(early[1].seat->WantsOwner());  // 3 of 4: near
  ASSERT_TRUE(early[1].seat->Own(Owner{.id = 1}));
  EXPECT_FALSE(early[1].seat->WantsOwner());  // known once
  ASSERT_TRUE(early[2].seat->Busy());         // left unknown, with early[0]
  Seated last;
  ASSERT_TRUE(SeatAs(cap, last, Owner{.id = 1}));

  std::optional<ConnectionCap::Seat> over1 = cap.Take();
  std::optional<ConnectionCap::Seat> over2 = cap.Take();
  ASSERT_TRUE(over1 && over2);
  EXPECT_FALSE(cap.Take());  // 2 places over a cap of 4
  EXPECT_TRUE(over1->WantsOwner());
  EXPECT_FALSE(over1->Busy());  // not before its owner is told
  Seated over1_seat, over2_seat;
  over1->Bind(over1_seat.connection);
  over2->Bind(over2_seat.connection);
  // Owner 1 holds 2 to owner 2's none: the one busy the longest gives way.
  // Owner 3 then finds nobody to take from (the unknown's are busy), and
  // pleads.
  ASSERT_TRUE(over1->Own(Owner{.id = 2}));
  EXPECT_FALSE(over1->Pleading());
  EXPECT_EQ(early[1].connection.evicted, 1);
  ASSERT_TRUE(over1->Busy());
  ASSERT_TRUE(over2->Own(Owner{.id = 3}));
  EXPECT_TRUE(over2->Pleading());
  EXPECT_TRUE(over2->Busy());  // its first request may show its owner

  std::optional<ConnectionCap::Seat> over3 = cap.Take();
  ASSERT_TRUE(over3);
  std::optional<ConnectionCap::Seat> over4 = cap.Take();  // in the plea's place
  ASSERT_TRUE(over4);
  EXPECT_EQ(over2_seat.connection.evicted, 1);
  EXPECT_FALSE(over2->Own(Owner{.id = 3, .favoured = true}));  // too late
  EXPECT_FALSE(cap.Take());                                    // the others wait for their owners

  Seated over3_seat;
  over3->Bind(over3_seat.connection);
  ASSERT_TRUE(over3->Own(Owner{.id = 4}));
  ASSERT_TRUE(over3->Pleading());
  ASSERT_TRUE(over3->Busy());
  ASSERT_TRUE(over3->Own(Owner{.id = 4, .favoured = true}));
  EXPECT_FALSE(over3->Pleading());
  EXPECT_EQ(last.connection.evicted + over1_seat.connection.evicted, 1);
  EXPECT_EQ(early[0].connection.evicted + early[2].connection.evicted, 0);
  EXPECT_EQ(cap.size(), 4u);
  over3->Idle();  // its request ended
  EXPECT_TRUE(over3->Busy());

  // A plea not made good ends.
  ASSERT_TRUE(over4->Own(Owner{.id = 5}));
  ASSERT_TRUE(over4->Pleading());
  EXPECT_FALSE(over4->Own(Owner{.id = 5}));
}

// A connection idle for less than a second (just seated, its request on
// its way) gives way only by the owners' shares; a favoured newcomer that
// finds no other owner takes the longest idle of its own.
TEST(ConnectionCapTest, AFreshIdleSeatGivesWayOnlyByTheShares) {
  const Owner root{.id = 0, .favoured = true};
  ConnectionCap cap(2, ConnectionCap::Sharing::kByOwner);
  Seated busy, fresh;
  ASSERT_TRUE(SeatAs(cap, busy, Owner{.id = 1}));
  ASSERT_TRUE(Seat(cap, fresh));  // its owner not asked for
  Seated stranger;
  EXPECT_FALSE(SeatAs(cap, stranger, Owner{.id = 1}));  // went over the cap, then refused
  EXPECT_EQ(fresh.connection.evicted + busy.connection.evicted, 0);
  Seated first_root, second_root;
  ASSERT_TRUE(SeatAs(cap, first_root, root));
  ASSERT_TRUE(SeatAs(cap, second_root, root));
  EXPECT_EQ(fresh.connection.evicted + busy.connection.evicted, 2);

  // Only root holds seats now; idle, the longest gives way to root again.
  first_root.seat->Idle();
  Seated third_root;
  ASSERT_TRUE(SeatAs(cap, third_root, root));
  EXPECT_EQ(first_root.connection.evicted, 1);
}

// Where the server's gate names no owners, a newcomer finding every seat
// busy is turned away at once and nobody is asked for an owner.
TEST(ConnectionCapTest, UnsharedTheCapNeverWantsOwners) {
  ConnectionCap cap(2);
  Seated a, b, c;
  ASSERT_TRUE(Seat(cap, a) && a.seat->Busy());
  ASSERT_TRUE(Seat(cap, b) && b.seat->Busy());
  EXPECT_FALSE(a.seat->WantsOwner());
  EXPECT_FALSE(Seat(cap, c));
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
