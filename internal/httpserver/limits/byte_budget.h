// Bytes that requests and replies may hold in memory across all connections
// at once, and how they are shared between the connections' owners
// (owner.h). Each connection takes a share before it buffers more than a
// small fixed allowance, and gives it back as the request ends; when its
// owner's part is spent the request is refused instead of the process
// growing.
//
// A quarter of the budget is kept for favoured owners, who may draw on all
// of it; the others together hold at most the rest, and each of them at
// most half of that, but for the anonymous owner (owner.h), which stands
// for clients that cannot be told apart and so may hold all of the rest. A
// connection's owner is asked for the first time it needs the budget, and
// until it is known its shares cannot grow (Holder::Learn); shares of a
// holder without a finder, as where the server's gate names no owners, and
// those of NewShare, bind only the total.
//
// Example (in a connection's coroutine):
//   ByteBudget budget(16 << 20);
//   ByteBudget::Holder holder(budget, [&]() -> awaitable<std::optional<Owner>> { ... });
//   ByteBudget::Share share(holder);
//   if (!co_await holder.GrowAsOwner(std::bind_front(&ByteBudget::Share::GrowTo, &share, 64 <<
//   10))) {
//     co_return Refuse(503);
//   }
//   ...                       // hold up to 64 KiB
//   share.ShrinkTo(0);        // or let `share` go
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>

#include "internal/base/mutex.h"
#include "internal/httpserver/owner.h"

namespace corbastrine::httpserver {

class ByteBudget {
 public:
  explicit ByteBudget(std::size_t total);
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Whose the shares of one connection are. It must not outlive the budget,
  // nor its shares it.
  class Holder {
   public:
    // Finds the connection's owner; nullopt when none can be named.
    using Finder = std::function<boost::asio::awaitable<std::optional<Owner>>()>;

    // Of an owner that `find` tells once it is needed; without `find`, of
    // anyone: only the total binds its shares.
    Holder(ByteBudget& budget, Finder find);
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    // When a share could not grow for want of the owner: asks for it, once,
    // and true when it is now known (the share may then be grown again).
    boost::asio::awaitable<bool> Learn();
    // `grow()` (which grows shares of this holder), and when it fails,
    // once more if the owner was then learned: how every share of a
    // connection asks for its owner only when it needs to. (Give it a bound
    // member, not a lambda: a lambda kept in a coroutine's frame is refused
    // by g++ when files are built together.)
    template <class Grow>
    boost::asio::awaitable<bool> GrowAsOwner(Grow grow) {
      if (grow()) co_return true;
      const bool learned = co_await Learn();
      co_return learned&& grow();
    }
    // Tells the owner without asking (the server learned it, or it
    // changed); nullopt: anyone. What the holder's shares hold counts as
    // the new owner's from then on.
    void Own(std::optional<Owner> owner);

   private:
    friend class ByteBudget;
    enum class Standing { kUnknown, kOwned, kAnyone };

    ByteBudget& budget_;
    Finder find_;
    Standing standing_;
    Owner owner_;
    std::atomic<std::size_t> holding_ = 0;  // by its shares
  };

  // Part of the budget, held until shrunk or destroyed.
  class Share {
   public:
    Share() = default;  // of no budget; it cannot grow
    explicit Share(Holder& holder) : holder_(&holder) {}
    Share(Share&& other) noexcept;
    Share& operator=(Share&& other) noexcept;
    ~Share() { ShrinkTo(0); }

    std::size_t size() const { return size_; }
    // Makes the share `bytes` in all; false, the share unchanged, when the
    // budget, or its owner's part of it, has not that much left, or the
    // owner is not known yet.
    [[nodiscard]] bool GrowTo(std::size_t bytes);
    // Gives back whatever the share holds beyond `bytes`.
    void ShrinkTo(std::size_t bytes);

   private:
    Holder* holder_ = nullptr;
    std::size_t size_ = 0;
  };

  // A share of anyone: only the total binds it.
  Share NewShare() { return Share(anyone_); }
  // The holder of such shares.
  Holder& anyone() { return anyone_; }
  // What no share holds at present.
  std::size_t left() CORBASTRINE_EXCLUDES(mu_);
  // What owners that are not favoured may hold together, and one of them.
  std::size_t common_limit() const { return common_limit_; }
  std::size_t owner_limit() const { return owner_limit_; }

 private:
  bool Take(const Holder& holder, std::size_t bytes) CORBASTRINE_EXCLUDES(mu_);
  void Give(const Holder& holder, std::size_t bytes) CORBASTRINE_EXCLUDES(mu_);
  // Counts `bytes` of `holder` in or out of the parts of owners not
  // favoured, as its standing says.
  void Count(const Holder& holder, std::size_t bytes) CORBASTRINE_REQUIRES(mu_);
  void Uncount(const Holder& holder, std::size_t bytes) CORBASTRINE_REQUIRES(mu_);
  // Makes `holder` of `owner` (nullopt: anyone), with what it holds.
  void Recount(Holder& holder, std::optional<Owner> owner) CORBASTRINE_EXCLUDES(mu_);

  const std::size_t total_;
  const std::size_t common_limit_;
  const std::size_t owner_limit_;
  base::Mutex mu_;
  std::size_t used_ CORBASTRINE_GUARDED_BY(mu_) = 0;
  // By owners that are not favoured: together, and each (while it holds).
  std::size_t common_used_ CORBASTRINE_GUARDED_BY(mu_) = 0;
  std::unordered_map<std::uint64_t, std::size_t> held_ CORBASTRINE_GUARDED_BY(mu_);
  Holder anyone_{*this, nullptr};
};

}  // namespace corbastrine::httpserver
