// The day's history: the exchanges with the job service of the last 24
// hours, oldest first, for GET /history and the local page. Written by the
// poll loop, read by the control API's threads at the same time.
//
// Kept in memory only, in a ring allocated once at its full size, so that a
// full day costs no more than an empty one and never grows: a restart starts
// afresh. Each entry is compact (see Entry); a job id, which the job service
// chooses, is kept to its first kJobIDBytes bytes.
//
// Example:
//   history::History history;
//   runner_options.on_exchange = [&](const worker::Exchange& e) { history.Record(e); };
//   for (const history::Entry& e : history.Entries(timefmt::Now().unix_nanos)) { ... }
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/base/mutex.h"
#include "internal/worker/exchange.h"

namespace corbastrine::history {

// A day's exchanges at one every 10 seconds.
inline constexpr std::size_t kCapacity = 8640;
// How far back the history reaches.
inline constexpr std::chrono::hours kWindow{24};
// Bytes of a job id kept; a longer one is cut there, at a character's start.
// (The job service chooses its ids: room for more would make every entry,
// and a full day, larger. /status shows the last job's id whole.)
inline constexpr std::size_t kJobIDBytes = 32;

// One exchange as the history holds it.
struct Entry {
  std::int64_t unix_millis = 0;       // when it was recorded
  std::uint32_t duration_millis = 0;  // of the call; 0 when none was made
  std::uint16_t http_status = 0;      // 0 when there was no reply
  // Share a byte, so that an entry stays 48 bytes: a worker::Outcome, and
  // why it failed (0: it did not; otherwise a worker::FailureReason plus one).
  std::uint8_t outcome : 3 = 0;
  std::uint8_t reason : 5 = 0;
  std::uint8_t job_id_size = 0;
  std::array<char, kJobIDBytes> job_id_bytes{};

  worker::Outcome Outcome() const { return static_cast<worker::Outcome>(outcome); }
  std::string_view JobID() const { return {job_id_bytes.data(), job_id_size}; }
  std::optional<worker::FailureReason> Reason() const {
    if (reason == 0) return std::nullopt;
    return static_cast<worker::FailureReason>(reason - 1);
  }
};

static_assert(worker::kOutcomes.size() <= 8 && worker::kFailureReasons.size() < 32);
// The whole ring must stay within 512 KiB.
static_assert(kCapacity * sizeof(Entry) <= 512 * 1024);

class History {
 public:
  explicit History(std::size_t capacity = kCapacity);
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // Adds one exchange as the newest entry. Entries more than kWindow older
  // than it go, and the oldest when the ring is full.
  void Record(const worker::Exchange& exchange);

  // A copy of the entries of the kWindow before `now_unix_nanos` (or later:
  // a clock set back), oldest first; with `after_unix_millis`, only the
  // newest of them, those recorded after it (back from the newest to the
  // first that is not: after a clock set back, older times come later).
  // The copy is allocated before the lock is taken, which is held only to
  // copy them, so that what a reader does never holds up the poll loop.
  std::vector<Entry> Entries(std::int64_t now_unix_nanos,
                             std::optional<std::int64_t> after_unix_millis = std::nullopt) const;
  // How many entries Entries would give after `after_unix_millis`, within
  // or beyond the window: found from the newest back, so it costs what it
  // counts.
  std::size_t CountAfter(std::int64_t after_unix_millis) const;

 private:
  // Where, in ring order, the newest entries recorded after the time
  // begin.
  std::size_t NewestAfter(std::int64_t after_unix_millis) const CORBASTRINE_REQUIRES(mu_);

  const std::size_t capacity_;  // ring_'s size, which never changes
  mutable base::Mutex mu_;
  std::vector<Entry> ring_ CORBASTRINE_GUARDED_BY(mu_);
  std::size_t first_ CORBASTRINE_GUARDED_BY(mu_) = 0;  // index of the oldest entry
  std::size_t size_ CORBASTRINE_GUARDED_BY(mu_) = 0;
};

}  // namespace corbastrine::history
