// How many connections the server keeps at once, so that however many an
// attacker opens, descriptors are left for the rest of the process and the
// next honest client.
//
// A connection takes a seat as it is accepted. At the cap, the connection
// that has been idle the longest gives up its seat to the newcomer: idle is
// waiting for a first request or, kept alive, for the next one, and a client
// loses nothing but a reconnect when such a connection closes. Only when no
// connection is idle is the newcomer turned away.
//
// Example:
//   ConnectionCap cap(ConnectionCap::LimitFor(platform::DescriptorLimit()));
//   std::optional<ConnectionCap::Seat> seat = cap.Take();   // may evict the longest idle
//   if (!seat) return socket.close();
//   seat->Bind(session);      // session->Evict() when it must give way
//   seat->Idle();             // waiting for the next request
//   if (!seat->Busy()) return;   // evicted meanwhile: the connection ends
#pragma once

#include <cstddef>
#include <list>
#include <optional>

#include "internal/base/mutex.h"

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
  enum class State { kIdle, kBusy, kEvicted };
  struct Entry {
    Connection* connection = nullptr;
    State state = State::kIdle;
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
    // The connection waits for a request: it may now be evicted, the
    // longest idle first.
    void Idle();
    // A request has begun. False when the connection was evicted (it must
    // then end).
    [[nodiscard]] bool Busy();

   private:
    friend class ConnectionCap;
    Seat(ConnectionCap& cap, Entries::iterator entry) : cap_(&cap), entry_(entry) {}
    void Leave();

    ConnectionCap* cap_;  // null once moved from
    Entries::iterator entry_;
  };

  // At least one.
  explicit ConnectionCap(std::size_t limit);
  ConnectionCap(const ConnectionCap&) = delete;
  ConnectionCap& operator=(const ConnectionCap&) = delete;

  // The cap for a process that may have `descriptors` open: a quarter of
  // them, so that the rest stay free for everything else, and no more than
  // kMaxLimit, which bounds the memory idle connections hold.
  static std::size_t LimitFor(std::optional<std::size_t> descriptors);
  static constexpr std::size_t kMaxLimit = 4096;

  // A seat for a new connection, idle until its first request; at the cap,
  // the longest idle connection is evicted for it. None when every seat is
  // busy.
  std::optional<Seat> Take();
  // Ends every connection at once (the server stopping); only while no
  // thread serves them.
  void CloseAll();

  std::size_t limit() const { return limit_; }
  // Connections seated, evicted ones not counted.
  std::size_t size();

 private:
  const std::size_t limit_;
  base::Mutex mu_;
  // Each list in the order its connections arrived there: idle_ from the
  // longest idle. Entries move between them without being copied, so the
  // seats' iterators stay valid.
  Entries idle_ CORBASTRINE_GUARDED_BY(mu_);
  Entries busy_ CORBASTRINE_GUARDED_BY(mu_);
  Entries evicted_ CORBASTRINE_GUARDED_BY(mu_);  // until their connections end
};

}  // namespace corbastrine::httpserver
