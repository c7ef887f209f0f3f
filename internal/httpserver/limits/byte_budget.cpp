#include "internal/httpserver/limits/byte_budget.h"

#include <utility>

namespace corbastrine::httpserver {

bool ByteBudget::Take(std::size_t bytes) {
  std::size_t used = used_.load(std::memory_order_relaxed);
  do {
    if (bytes > total_ - used) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  return true;
}

ByteBudget::Share::Share(Share&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), size_(std::exchange(other.size_, 0)) {}

ByteBudget::Share& ByteBudget::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    ShrinkTo(0);
    budget_ = std::exchange(other.budget_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

bool ByteBudget::Share::GrowTo(std::size_t bytes) {
  if (bytes <= size_) return true;
  if (budget_ == nullptr || !budget_->Take(bytes - size_)) return false;
  size_ = bytes;
  return true;
}

void ByteBudget::Share::ShrinkTo(std::size_t bytes) {
  if (bytes >= size_) return;
  budget_->Give(size_ - bytes);
  size_ = bytes;
}

}  // namespace corbastrine::httpserver
