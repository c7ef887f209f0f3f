// How many connections the server keeps at once, so that however many an
// attacker opens, descriptors are left for the rest of the process and the
// next honest client, and how the seats are shared between the connections'
// owners (owner.h), so that one owner cannot shut out the others.
//
// A connection takes a seat as it is accepted. At the cap, the connection
// that has been idle the longest gives up its seat to the newcomer: idle is
// waiting for a first request or, kept alive, for the next one, and a client
// loses nothing but a reconnect when such a connection closes. Shared by
// owners, while a place over the cap is free, the cap spares a connection
// idle for less than a second (its request is most likely on its way), and
// when none other is idle the newcomer waits in one of those places until
// its owner is known (Own). It then takes the seat of a connection, the longest idle or
// else the longest busy, of the owner that holds the most: of any other
// owner for a favoured newcomer (which, with none, takes the longest idle
// of its own), of another one not favoured that holds at least two seats
// more than the newcomer's owner otherwise. Failing that, a favoured
// newcomer is turned away; any other may plead: it keeps its place over the
// cap while it reads its first request, and when that request shows its
// owner to be favoured after all (it carried the operator's credential,
// gate.h), it is seated as a favoured newcomer would be; otherwise it ends.
// A plea gives up its place to a newcomer when no other place is free. A
// request in progress whose owner was never asked (it began while the
// server was quiet) is never ended for a newcomer: it may be a favoured
// owner's.
//
// Owners are asked for only near the cap: a seat becoming busy while at
// least half the seats are taken wants its owner (WantsOwner), and so does
// every newcomer over the cap. Seats whose owner was not asked for count
// as one owner of their own, not favoured.
//
// Example:
//   ConnectionCap cap(ConnectionCap::LimitFor(platform::DescriptorLimit()));
//   std::optional<ConnectionCap::Seat> seat = cap.Take();   // may evict the longest idle
//   if (!seat) return socket.close();
//   seat->Bind(session);      // session->Evict() when it must give way
//   if (seat->WantsOwner() && !seat->Own(co_await gate->FindOwner())) return;
//   seat->Idle();             // waiting for the next request
//   if (!seat->Busy()) return;   // evicted meanwhile: the connection ends
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

#include "internal/base/mutex.h"
#include "internal/httpserver/owner.h"

namespace corbastrine::httpserver {

class ConnectionCap {
 public:
  // A connection as the cap sees it.
  class Connection {
   public:
    // Ends the connection soon; called from any thread, with the cap's lock
    // held, so it must not call back into the cap.
    virtual void Evict() = 0;
    // Ends the connection at once; only called while no thread serves it.
    virtual void CloseNow() = 0;

   protected:
    ~Connection() = default;
  };

 private:
  using Clock = std::chrono::steady_clock;
  enum class State { kIdle, kBusy, kOver, kPleading, kEvicted };
  struct Entry {
    Connection* connection = nullptr;
    State state = State::kIdle;
    std::optional<Owner> owner;
    Clock::time_point idle_since;  // while idle
  };
  using Entries = std::list<Entry>;

 public:
  // A connection's place at the cap, held for the connection's life.
  class Seat {
   public:
    Seat(Seat&& other) noexcept;
    Seat& operator=(Seat&& other) noexcept;
    Seat(const Seat&) = delete;
    ~Seat() { Leave(); }

    // Names the connection to end when this seat must give way; evicts it
    // at once when that has already happened.
    void Bind(Connection& connection);
    // Whether the cap needs to know the connection's owner now: it waits
    // over the cap, or it became busy near the cap and its owner is not
    // known. Asked of every request, so it takes no lock: what it says was
    // found by Take and Busy.
    [[nodiscard]] bool WantsOwner() const { return wants_owner_; }
    // Tells the connection's owner, or a new one (the gate learned more).
    // Over the cap, the seat is then taken, or refused, or, for an owner
    // not favoured, the connection pleads (Pleading); false when the
    // connection must end (refused, or evicted). A pleading connection is
    // seated when told a favoured owner, and must end when told another.
    [[nodiscard]] bool Own(Owner owner);
    // Whether the connection, over the cap and refused a seat, may read
    // its first request to show that its owner is favoured (gate.h): it is
    // then told the favoured owner (Own), or must end after that request's
    // head. Set by Own.
    [[nodiscard]] bool Pleading() const { return pleading_; }
    // The connection waits for a request: it may now be evicted, the
    // longest idle first.
    void Idle();
    // A request has begun. False when the connection was evicted (it must
    // then end).
    [[nodiscard]] bool Busy();

   private:
    friend class ConnectionCap;
    Seat(ConnectionCap& cap, Entries::iterator entry, bool wants_owner)
        : cap_(&cap), entry_(entry), wants_owner_(wants_owner) {}
    void Leave();

    ConnectionCap* cap_;  // null once moved from
    Entries::iterator entry_;
    bool wants_owner_;       // see WantsOwner; the seat's own, not the cap's
    bool pleading_ = false;  // see Pleading; likewise
  };

  // Whether the seats are shared between owners: where the server's gate
  // names none, a newcomer that finds every seat busy is turned away at
  // once.
  enum class Sharing { kNone, kByOwner };

  // At least one.
  explicit ConnectionCap(std::size_t limit, Sharing sharing = Sharing::kNone);
  ConnectionCap(const ConnectionCap&) = delete;
  ConnectionCap& operator=(const ConnectionCap&) = delete;

  // The cap for a process that may have `descriptors` open: a quarter of
  // them, so that the rest stay free for everything else (the places over
  // the cap among them), and no more than kMaxLimit, which bounds the
  // memory idle connections hold.
  static std::size_t LimitFor(std::optional<std::size_t> descriptors);
  static constexpr std::size_t kMaxLimit = 4096;
  // An idle connection younger than this gives way only to a newcomer
  // whose owner is known (Seat::Own), and by the owners' shares.
  static constexpr std::chrono::milliseconds kFreshIdle{1000};

  // A seat for a new connection, idle until its first request; at the cap,
  // the longest idle connection is evicted for it, and with none idle the
  // seat is over the cap until its owner is told (Seat::Own). None when
  // every place over the cap is taken too.
  std::optional<Seat> Take();
  // Ends every connection at once (the server stopping); only while no
  // thread serves them.
  void CloseAll();

  std::size_t limit() const { return limit_; }
  // Connections seated, evicted ones and those over the cap not counted.
  std::size_t size();
  // Newcomers turned away at the cap since it was made: closed unserved,
  // with no seat to take (evicted connections are not counted).
  std::uint64_t turned_away();

 private:
  // Seats of one owner, and whether it is favoured.
  struct Holding {
    std::size_t seats = 0;
    bool favoured = false;
  };

  std::size_t Seated() const CORBASTRINE_REQUIRES(mu_) { return idle_.size() + busy_.size(); }
  // Counts a seated entry's owner in or out.
  void Count(const Entry& entry, int seats) CORBASTRINE_REQUIRES(mu_);
  // Moves `entry` to the evicted and tells its connection.
  void Evict(Entries& from, Entries::iterator entry) CORBASTRINE_REQUIRES(mu_);
  // Whether `entry`, idle, has been so for too short a time to be evicted
  // for a newcomer whose owner is not known: its request is most likely on
  // its way (a connection just seated, above all).
  static bool Fresh(const Entry& entry, Clock::time_point now) {
    return now - entry.idle_since < kFreshIdle;
  }
  // The connection to evict for a newcomer of `owner`, and its list, when
  // one may be.
  std::optional<std::pair<Entries*, Entries::iterator>> Victim(const Owner& owner)
      CORBASTRINE_REQUIRES(mu_);
  enum class Seating { kSeated, kPleading, kRefused };
  // Seats `entry`, over the cap in `from` (over_, or pleading_ for an
  // owner now favoured), when it may be; a connection not favoured pleads
  // once, and is refused after.
  Seating SeatOver(Entries& from, Entries::iterator entry) CORBASTRINE_REQUIRES(mu_);

  const std::size_t limit_;
  // Places over the cap, for newcomers whose owner is being asked for and
  // those that plead; none when the seats are not shared.
  const std::size_t over_limit_;
  base::Mutex mu_;
  // Each list in the order its connections arrived there: idle_ from the
  // longest idle, busy_ from the longest busy. Entries move between them
  // without being copied, so the seats' iterators stay valid.
  Entries idle_ CORBASTRINE_GUARDED_BY(mu_);
  Entries busy_ CORBASTRINE_GUARDED_BY(mu_);
  Entries over_ CORBASTRINE_GUARDED_BY(mu_);
  Entries pleading_ CORBASTRINE_GUARDED_BY(mu_);  // over the cap too, from the longest pleading
  Entries evicted_ CORBASTRINE_GUARDED_BY(mu_);   // until their connections end
  // Seated connections by known owner; the rest are not known.
  std::unordered_map<std::uint64_t, Holding> held_ CORBASTRINE_GUARDED_BY(mu_);
  std::uint64_t turned_away_ CORBASTRINE_GUARDED_BY(mu_) = 0;
};

}  // namespace corbastrine::httpserver
