#include "internal/httpserver/limits/connection_cap.h"

#include <algorithm>
#include <utility>

namespace corbastrine::httpserver {

ConnectionCap::ConnectionCap(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}

std::size_t ConnectionCap::LimitFor(std::optional<std::size_t> descriptors) {
  if (!descriptors) return kMaxLimit;
  return std::clamp<std::size_t>(*descriptors / 4, 1, kMaxLimit);
}

std::optional<ConnectionCap::Seat> ConnectionCap::Take() {
  const base::MutexLock lock(mu_);
  if (idle_.size() + busy_.size() >= limit_) {
    if (idle_.empty()) return std::nullopt;
    const Entries::iterator victim = idle_.begin();
    victim->state = State::kEvicted;
    evicted_.splice(evicted_.end(), idle_, victim);
    // Unbound, it is evicted as it binds.
    if (victim->connection != nullptr) victim->connection->Evict();
  }
  idle_.emplace_back();
  return Seat(*this, std::prev(idle_.end()));
}

void ConnectionCap::CloseAll() {
  const base::MutexLock lock(mu_);
  for (Entries* entries : {&idle_, &busy_, &evicted_}) {
    for (Entry& entry : *entries) {
      if (entry.connection != nullptr) entry.connection->CloseNow();
    }
  }
}

std::size_t ConnectionCap::size() {
  const base::MutexLock lock(mu_);
  return idle_.size() + busy_.size();
}

ConnectionCap::Seat::Seat(Seat&& other) noexcept
    : cap_(std::exchange(other.cap_, nullptr)), entry_(other.entry_) {}

ConnectionCap::Seat& ConnectionCap::Seat::operator=(Seat&& other) noexcept {
  if (this != &other) {
    Leave();
    cap_ = std::exchange(other.cap_, nullptr);
    entry_ = other.entry_;
  }
  return *this;
}

void ConnectionCap::Seat::Leave() {
  if (cap_ == nullptr) return;
  const base::MutexLock lock(cap_->mu_);
  switch (entry_->state) {
    case State::kIdle:
      cap_->idle_.erase(entry_);
      break;
    case State::kBusy:
      cap_->busy_.erase(entry_);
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

void ConnectionCap::Seat::Idle() {
  const base::MutexLock lock(cap_->mu_);
  switch (entry_->state) {
    case State::kIdle:
      // Idle again without a request between: it keeps its place.
      break;
    case State::kBusy:
      entry_->state = State::kIdle;
      cap_->idle_.splice(cap_->idle_.end(), cap_->busy_, entry_);
      break;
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
      return true;
    case State::kBusy:
      return true;
    case State::kEvicted:
      return false;
  }
  return false;
}

}  // namespace corbastrine::httpserver
