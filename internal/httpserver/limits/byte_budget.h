// Bytes that requests may hold in memory across all connections at once.
// Each connection takes a share before it buffers more than a small fixed
// allowance, and gives it back as the request ends; when the budget is spent
// the request is refused instead of the process growing.
//
// Example:
//   ByteBudget budget(16 << 20);
//   ByteBudget::Share share = budget.NewShare();
//   if (!share.GrowTo(64 * 1024)) return Refuse(503);
//   ...                       // hold up to 64 KiB
//   share.ShrinkTo(0);        // or let `share` go
#pragma once

#include <atomic>
#include <cstddef>

namespace corbastrine::httpserver {

class ByteBudget {
 public:
  explicit ByteBudget(std::size_t total) : total_(total) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Part of the budget, held until shrunk or destroyed. It must not outlive
  // the budget.
  class Share {
   public:
    Share() = default;  // of no budget; it cannot grow
    explicit Share(ByteBudget& budget) : budget_(&budget) {}
    Share(Share&& other) noexcept;
    Share& operator=(Share&& other) noexcept;
    ~Share() { ShrinkTo(0); }

    std::size_t size() const { return size_; }
    // Makes the share `bytes` in all; false, the share unchanged, when the
    // budget has not that much left.
    [[nodiscard]] bool GrowTo(std::size_t bytes);
    // Gives back whatever the share holds beyond `bytes`.
    void ShrinkTo(std::size_t bytes);

   private:
    ByteBudget* budget_ = nullptr;
    std::size_t size_ = 0;
  };

  Share NewShare() { return Share(*this); }
  // What no share holds at present.
  std::size_t left() const { return total_ - used_.load(std::memory_order_relaxed); }

 private:
  bool Take(std::size_t bytes);
  void Give(std::size_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }

  const std::size_t total_;
  std::atomic<std::size_t> used_ = 0;
};

}  // namespace corbastrine::httpserver
