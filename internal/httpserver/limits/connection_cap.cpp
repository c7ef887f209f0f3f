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
    // spared while fresh. Without such room the cap does as unshared.
    const bool may_wait = over_.size() < over_limit_;
    if (!idle_.empty() && !(may_wait && Fresh(idle_.front(), now))) {
      Evict(idle_, idle_.begin());
    } else if (!may_wait) {
      ++turned_away_;
      return std::nullopt;
    } else {
      over_.push_back({.state = State::kOver, .owner = std::nullopt, .idle_since = now});
      return Seat(*this, std::prev(over_.end()), /*wants_owner=*/true);
    }
  }
  idle_.push_back({.state = State::kIdle, .owner = std::nullopt, .idle_since = now});
  return Seat(*this, std::prev(idle_.end()), /*wants_owner=*/false);
}

void ConnectionCap::CloseAll() {
  const base::MutexLock lock(mu_);
  for (Entries* entries : {&idle_, &busy_, &over_, &evicted_}) {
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
  known_ += seats;
  if (holding.seats == 0) held_.erase(entry.owner->id);
}

void ConnectionCap::Evict(Entries& from, Entries::iterator entry) {
  Count(*entry, -1);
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
  // nullopt stands for the seats whose owner is not known.
  std::optional<std::uint64_t> most;
  std::size_t most_seats = Seated() - known_;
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
    for (auto entry = entries->begin(); entry != entries->end(); ++entry) {
      const std::optional<std::uint64_t> id =
          entry->owner ? std::optional(entry->owner->id) : std::nullopt;
      if (id == most) return std::pair(entries, entry);
    }
  }
  return std::nullopt;
}

bool ConnectionCap::SeatOver(Entries::iterator entry) {
  if (Seated() >= limit_) {
    if (!idle_.empty() && !Fresh(idle_.front(), Clock::now())) {
      Evict(idle_, idle_.begin());
    } else if (const auto victim = Victim(*entry->owner)) {
      Evict(*victim->first, victim->second);
    } else if (entry->owner->favoured && !idle_.empty()) {
      // Only its own owner holds seats, or favoured ones: the longest idle
      // of them gives way rather than the favoured newcomer.
      Evict(idle_, idle_.begin());
    } else {
      entry->state = State::kEvicted;
      evicted_.splice(evicted_.end(), over_, entry);
      ++turned_away_;
      return false;
    }
  }
  // Idle and fresh: spared while its request is on its way.
  entry->state = State::kIdle;
  entry->idle_since = Clock::now();
  idle_.splice(idle_.end(), over_, entry);
  Count(*entry, 1);
  return true;
}

ConnectionCap::Seat::Seat(Seat&& other) noexcept
    : cap_(std::exchange(other.cap_, nullptr)),
      entry_(other.entry_),
      wants_owner_(std::exchange(other.wants_owner_, false)) {}

ConnectionCap::Seat& ConnectionCap::Seat::operator=(Seat&& other) noexcept {
  if (this != &other) {
    Leave();
    cap_ = std::exchange(other.cap_, nullptr);
    entry_ = other.entry_;
    wants_owner_ = std::exchange(other.wants_owner_, false);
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
  switch (entry_->state) {
    case State::kOver:
      entry_->owner = owner;
      return cap_->SeatOver(entry_);
    case State::kIdle:
    case State::kBusy:
      if (!entry_->owner) {
        entry_->owner = owner;
        cap_->Count(*entry_, 1);
      }
      return true;
    case State::kEvicted:
      return false;
  }
  return false;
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
      return true;
    case State::kOver:
    case State::kEvicted:
      return false;
  }
  return false;
}

}  // namespace corbastrine::httpserver
