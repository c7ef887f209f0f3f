#include "internal/httpserver/limits/connection_cap.h"

#include <algorithm>
#include <utility>

namespace corbastrine::httpserver {

ConnectionCap::ConnectionCap(std::size_t limit, Sharing sharing)
    : limit_(std::max<std::size_t>(limit, 1)),
      over_limit_(sharing == Sharing::kByOwner ? std::max<std::size_t>(limit_ / 2, 1) : 0) {}

std::size_t ConnectionCap::LimitFor(std::optional<std::size_t> descriptors) {
  if (!descriptors) return kMaxLimit;
  return std::clamp<std::size_t>(*descriptors / 4, 1, kMaxLimit);
}

std::optional<ConnectionCap::Seat> ConnectionCap::Take() {
  const base::MutexLock lock(mu_);
  const Clock::time_point now = Clock::now();
  if (Seated() >= limit_) {
    // Whether the newcomer may wait over the cap: the longest idle is then
    // spared while fresh. Without such room the cap does as unshared. A
    // newcomer whose owner is being asked for keeps its place; one that
    // pleads gives way to a newcomer when no other place is free, the
    // longest pleading first, so that pleas cannot keep the places.
    const bool free_over = over_.size() + pleading_.size() < over_limit_;
    const bool may_wait = free_over || !pleading_.empty();
    if (!idle_.empty() && !(may_wait && Fresh(idle_.front(), now))) {
      Evict(idle_, idle_.begin());
    } else if (!may_wait) {
      ++turned_away_;
      return std::nullopt;
    } else {
      if (!free_over) {
        // A plea closed for the newcomer is a connection turned away too.
        Evict(pleading_, pleading_.begin());
        ++turned_away_;
      }
      over_.push_back({.state = State::kOver, .owner = std::nullopt, .idle_since = now});
      return Seat(*this, std::prev(over_.end()), /*wants_owner=*/true);
    }
  }
  idle_.push_back({.state = State::kIdle, .owner = std::nullopt, .idle_since = now});
  return Seat(*this, std::prev(idle_.end()), /*wants_owner=*/false);
}

void ConnectionCap::CloseAll() {
  const base::MutexLock lock(mu_);
  for (Entries* entries : {&idle_, &busy_, &over_, &pleading_, &evicted_}) {
    for (Entry& entry : *entries) {
      if (entry.connection != nullptr) entry.connection->CloseNow();
    }
  }
}

std::size_t ConnectionCap::size() {
  const base::MutexLock lock(mu_);
  return Seated();
}

std::uint64_t ConnectionCap::turned_away() {
  const base::MutexLock lock(mu_);
  return turned_away_;
}

void ConnectionCap::Count(const Entry& entry, int seats) {
  if (!entry.owner) return;
  Holding& holding = held_[entry.owner->id];
  holding.favoured = entry.owner->favoured;
  holding.seats += seats;
  if (holding.seats == 0) held_.erase(entry.owner->id);
}

void ConnectionCap::Evict(Entries& from, Entries::iterator entry) {
  if (entry->state == State::kIdle || entry->state == State::kBusy) Count(*entry, -1);
  entry->state = State::kEvicted;
  evicted_.splice(evicted_.end(), from, entry);
  // Unbound, it is evicted as it binds.
  if (entry->connection != nullptr) entry->connection->Evict();
}

std::optional<std::pair<ConnectionCap::Entries*, ConnectionCap::Entries::iterator>>
ConnectionCap::Victim(const Owner& owner) {
  const auto own = held_.find(owner.id);
  const std::size_t own_seats = own == held_.end() ? 0 : own->second.seats;
  // The owner that holds the most, of those this newcomer may take from;
  // nullopt stands for the seats whose owner is not known, of which only
  // the idle count: a request in progress whose owner was never asked (it
  // began while the server was quiet) may be the operator's, and is never
  // ended for a newcomer.
  std::optional<std::uint64_t> most;
  std::size_t most_seats = static_cast<std::size_t>(
      std::ranges::count_if(idle_, [](const Entry& entry) { return !entry.owner; }));
  for (const auto& [id, holding] : held_) {
    if (id == owner.id || (holding.favoured && !owner.favoured)) continue;
    if (holding.seats > most_seats) {
      most = id;
      most_seats = holding.seats;
    }
  }
  if (most_seats == 0 || (!owner.favoured && most_seats < own_seats + 2)) return std::nullopt;
  // Its longest idle connection, else its longest busy.
  for (Entries* entries : {&idle_, &busy_}) {
    if (entries == &busy_ && !most) break;
    for (auto entry = entries->begin(); entry != entries->end(); ++entry) {
      const std::optional<std::uint64_t> id =
          entry->owner ? std::optional(entry->owner->id) : std::nullopt;
      if (id == most) return std::pair(entries, entry);
    }
  }
  return std::nullopt;
}

ConnectionCap::Seating ConnectionCap::SeatOver(Entries& from, Entries::iterator entry) {
  if (Seated() >= limit_) {
    if (!idle_.empty() && !Fresh(idle_.front(), Clock::now())) {
      Evict(idle_, idle_.begin());
    } else if (const auto victim = Victim(*entry->owner)) {
      Evict(*victim->first, victim->second);
    } else if (entry->owner->favoured && !idle_.empty()) {
      // Only its own owner holds seats, or favoured ones: the longest idle
      // of them gives way rather than the favoured newcomer.
      Evict(idle_, idle_.begin());
    } else if (!entry->owner->favoured && &from == &over_) {
      // It may still show with its first request that it is a favoured
      // owner's (gate.h), in a place it gives up to the next newcomer.
      entry->state = State::kPleading;
      pleading_.splice(pleading_.end(), from, entry);
      return Seating::kPleading;
    } else {
      entry->state = State::kEvicted;
      evicted_.splice(evicted_.end(), from, entry);
      ++turned_away_;
      return Seating::kRefused;
    }
  }
  if (&from == &pleading_) {
    // Its first request is in progress.
    entry->state = State::kBusy;
    busy_.splice(busy_.end(), from, entry);
  } else {
    // Idle and fresh: spared while its request is on its way.
    entry->state = State::kIdle;
    entry->idle_since = Clock::now();
    idle_.splice(idle_.end(), from, entry);
  }
  Count(*entry, 1);
  return Seating::kSeated;
}

ConnectionCap::Seat::Seat(Seat&& other) noexcept
    : cap_(std::exchange(other.cap_, nullptr)),
      entry_(other.entry_),
      wants_owner_(std::exchange(other.wants_owner_, false)),
      pleading_(std::exchange(other.pleading_, false)) {}

ConnectionCap::Seat& ConnectionCap::Seat::operator=(Seat&& other) noexcept {
  if (this != &other) {
    Leave();
    cap_ = std::exchange(other.cap_, nullptr);
    entry_ = other.entry_;
    wants_owner_ = std::exchange(other.wants_owner_, false);
    pleading_ = std::exchange(other.pleading_, false);
  }
  return *this;
}

void ConnectionCap::Seat::Leave() {
  if (cap_ == nullptr) return;
  const base::MutexLock lock(cap_->mu_);
  switch (entry_->state) {
    case State::kIdle:
      cap_->Count(*entry_, -1);
      cap_->idle_.erase(entry_);
      break;
    case State::kBusy:
      cap_->Count(*entry_, -1);
      cap_->busy_.erase(entry_);
      break;
    case State::kOver:
      cap_->over_.erase(entry_);
      break;
    case State::kPleading:
      // A plea its first request did not make good ends unanswered.
      ++cap_->turned_away_;
      cap_->pleading_.erase(entry_);
      break;
    case State::kEvicted:
      cap_->evicted_.erase(entry_);
      break;
  }
  cap_ = nullptr;
}

void ConnectionCap::Seat::Bind(Connection& connection) {
  const base::MutexLock lock(cap_->mu_);
  entry_->connection = &connection;
  if (entry_->state == State::kEvicted) connection.Evict();
}

bool ConnectionCap::Seat::Own(Owner owner) {
  const base::MutexLock lock(cap_->mu_);
  wants_owner_ = false;
  Entries* from = nullptr;
  switch (entry_->state) {
    case State::kOver:
      from = &cap_->over_;
      break;
    case State::kPleading:
      // Only a favoured owner is seated now; any other plea is done.
      if (!owner.favoured) return false;
      from = &cap_->pleading_;
      break;
    case State::kIdle:
    case State::kBusy:
      // Told again (the gate learned more): counted as the new owner's.
      if (entry_->owner != owner) {
        cap_->Count(*entry_, -1);
        entry_->owner = owner;
        cap_->Count(*entry_, 1);
      }
      return true;
    case State::kEvicted:
      return false;
  }
  entry_->owner = owner;
  const Seating seating = cap_->SeatOver(*from, entry_);
  pleading_ = seating == Seating::kPleading;
  return seating != Seating::kRefused;
}

void ConnectionCap::Seat::Idle() {
  const base::MutexLock lock(cap_->mu_);
  switch (entry_->state) {
    case State::kIdle:
      // Idle again without a request between: it keeps its place.
      break;
    case State::kBusy:
      entry_->state = State::kIdle;
      entry_->idle_since = Clock::now();
      cap_->idle_.splice(cap_->idle_.end(), cap_->busy_, entry_);
      break;
    case State::kOver:
    case State::kPleading:
    case State::kEvicted:
      break;
  }
}

bool ConnectionCap::Seat::Busy() {
  const base::MutexLock lock(cap_->mu_);
  switch (entry_->state) {
    case State::kIdle:
      entry_->state = State::kBusy;
      cap_->busy_.splice(cap_->busy_.end(), cap_->idle_, entry_);
      wants_owner_ = !entry_->owner && cap_->over_limit_ != 0 && 2 * cap_->Seated() >= cap_->limit_;
      return true;
    case State::kBusy:
    case State::kPleading:  // its first request, which may show its owner
      return true;
    case State::kOver:
    case State::kEvicted:
      return false;
  }
  return false;
}

}  // namespace corbastrine::httpserver
