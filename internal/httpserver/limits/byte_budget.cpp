/*
 * Charges bytes against one total and, for owners not favoured, against two smaller limits as
 * well. Share::GrowTo and ShrinkTo pass only the difference in size to Take and Give, which change
 * the counters under mu_. The holder's standing picks the limits: while unknown it refuses growth,
 * until Learn or Own settles it through Recount. holding_ sums the holder's shares, so that
 * Recount can move them to another owner together.
 */
#include "internal/httpserver/limits/byte_budget.h"

#include <utility>

namespace corbastrine::httpserver {

// Division rounds down: a total of 100 gives 100 - 25 = 75 for the common limit and 37 for one
// owner.
ByteBudget::ByteBudget(std::size_t total)
    : total_(total), common_limit_(total - total / 4), owner_limit_(common_limit_ / 2) {}

std::size_t ByteBudget::left() {
  const base::MutexLock lock(mu_);
  return total_ - used_;
}

bool ByteBudget::Take(const Holder& holder, std::size_t bytes) {
  const base::MutexLock lock(mu_);
  // used_ stays within total_, so this subtraction cannot wrap, as used_ + bytes could for a huge
  // request.
  if (bytes > total_ - used_) return false;
  switch (holder.standing_) {
    case Holder::Standing::kUnknown:
      return false;
    case Holder::Standing::kAnyone:
      break;
    case Holder::Standing::kOwned:
      if (holder.owner_.favoured) break;
      // A holder told a new owner may have brought more than that owner's
      // part: what is counted can exceed a limit.
      if (common_used_ + bytes > common_limit_) return false;
      if (!holder.owner_.anonymous) {
        const auto own = held_.find(holder.owner_.id);
        if ((own == held_.end() ? 0 : own->second) + bytes > owner_limit_) return false;
      }
      break;
  }
  Count(holder, bytes);
  used_ += bytes;
  return true;
}

void ByteBudget::Give(const Holder& holder, std::size_t bytes) {
  const base::MutexLock lock(mu_);
  used_ -= bytes;
  Uncount(holder, bytes);
}

void ByteBudget::Count(const Holder& holder, std::size_t bytes) {
  if (holder.standing_ != Holder::Standing::kOwned || holder.owner_.favoured || bytes == 0) return;
  common_used_ += bytes;
  if (!holder.owner_.anonymous) held_[holder.owner_.id] += bytes;
}

void ByteBudget::Uncount(const Holder& holder, std::size_t bytes) {
  // Zero must return early: an owner holding nothing has no entry in held_, and the find below
  // would give end().
  if (holder.standing_ != Holder::Standing::kOwned || holder.owner_.favoured || bytes == 0) return;
  common_used_ -= bytes;
  if (holder.owner_.anonymous) return;
  const auto own = held_.find(holder.owner_.id);
  if ((own->second -= bytes) == 0) held_.erase(own);
}

void ByteBudget::Recount(Holder& holder, std::optional<Owner> owner) {
  const base::MutexLock lock(mu_);
  // What the holder's shares hold moves with it: counted as whose it was,
  // it is now counted as the new owner's, even past that owner's part (it
  // is there already; only growing is refused).
  const std::size_t holding = holder.holding_;
  // Must come before standing_ and owner_ change, since Uncount reads them to choose the counters
  // to lower.
  Uncount(holder, holding);
  if (owner) {
    holder.standing_ = Holder::Standing::kOwned;
    holder.owner_ = *owner;
  } else {
    holder.standing_ = Holder::Standing::kAnyone;
  }
  Count(holder, holding);
}

ByteBudget::Holder::Holder(ByteBudget& budget, Finder find)
    : budget_(budget),
      find_(std::move(find)),
      standing_(find_ ? Standing::kUnknown : Standing::kAnyone) {}

boost::asio::awaitable<bool> ByteBudget::Holder::Learn() {
  if (standing_ != Standing::kUnknown) co_return false;
  std::optional<Owner> owner = co_await find_();
  Own(owner);
  co_return true;
}

void ByteBudget::Holder::Own(std::optional<Owner> owner) { budget_.Recount(*this, owner); }

// The source is left with size 0, so its destructor gives nothing back and the bytes stay counted
// once.
ByteBudget::Share::Share(Share&& other) noexcept
    : holder_(std::exchange(other.holder_, nullptr)), size_(std::exchange(other.size_, 0)) {}

ByteBudget::Share& ByteBudget::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    ShrinkTo(0);
    holder_ = std::exchange(other.holder_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

bool ByteBudget::Share::GrowTo(std::size_t bytes) {
  if (bytes <= size_) return true;
  // A share of 16 KiB growing to 64 KiB takes 48 KiB more.
  if (holder_ == nullptr || !holder_->budget_.Take(*holder_, bytes - size_)) return false;
  holder_->holding_ += bytes - size_;
  size_ = bytes;
  return true;
}

void ByteBudget::Share::ShrinkTo(std::size_t bytes) {
  // A share without a holder has size 0, so it returns here before holder_ is used.
  if (bytes >= size_) return;
  holder_->budget_.Give(*holder_, size_ - bytes);
  holder_->holding_ -= size_ - bytes;
  size_ = bytes;
}

}  // namespace corbastrine::httpserver
