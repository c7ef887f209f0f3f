#include "internal/history/history.h"

#include <algorithm>
#include <limits>

namespace corbastrine::history {
namespace {

constexpr std::int64_t kWindowMillis =
    std::chrono::duration_cast<std::chrono::milliseconds>(kWindow).count();

// Floor division, so that instants before 1970 still order correctly.
std::int64_t ToMillis(std::int64_t unix_nanos) {
  std::int64_t millis = unix_nanos / 1000000;
  if (unix_nanos % 1000000 < 0) --millis;
  return millis;
}

// The id's first kJobIDBytes bytes, without a character cut in two.
std::string_view KeptJobID(std::string_view id) {
  if (id.size() <= kJobIDBytes) return id;
  std::size_t cut = kJobIDBytes;
  while (cut > 0 && (static_cast<unsigned char>(id[cut]) & 0xC0) == 0x80) --cut;
  return id.substr(0, cut);
}

Entry Compact(const worker::Exchange& e) {
  Entry entry;
  entry.unix_millis = ToMillis(e.when.unix_nanos);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(e.duration).count();
  entry.duration_millis = static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(millis, 0, std::numeric_limits<std::uint32_t>::max()));
  entry.http_status = static_cast<std::uint16_t>(
      std::clamp<int>(e.http_status, 0, std::numeric_limits<std::uint16_t>::max()));
  entry.outcome = static_cast<unsigned>(e.outcome) & 0x7;
  if (e.reason) entry.reason = (static_cast<unsigned>(*e.reason) + 1) & 0x1f;
  const std::string_view id = KeptJobID(e.job_id);
  std::copy(id.begin(), id.end(), entry.job_id_bytes.begin());
  entry.job_id_size = static_cast<std::uint8_t>(id.size());
  return entry;
}

}  // namespace

// Allocated and filled in full now: the memory a full day takes is taken at
// start, and never more.
History::History(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)), ring_(capacity_) {}

void History::Record(const worker::Exchange& exchange) {
  const Entry entry = Compact(exchange);
  const base::MutexLock lock(mu_);
  while (size_ > 0 && ring_[first_].unix_millis < entry.unix_millis - kWindowMillis) {
    first_ = (first_ + 1) % ring_.size();
    --size_;
  }
  if (size_ == ring_.size()) {
    first_ = (first_ + 1) % ring_.size();
    --size_;
  }
  ring_[(first_ + size_) % ring_.size()] = entry;
  ++size_;
}

std::size_t History::NewestAfter(std::int64_t after_unix_millis) const {
  std::size_t first = size_;
  while (first > 0 && ring_[(first_ + first - 1) % ring_.size()].unix_millis > after_unix_millis) {
    --first;
  }
  return first;
}

std::size_t History::CountAfter(std::int64_t after_unix_millis) const {
  const base::MutexLock lock(mu_);
  return size_ - NewestAfter(after_unix_millis);
}

std::vector<Entry> History::Entries(std::int64_t now_unix_nanos,
                                    std::optional<std::int64_t> after_unix_millis) const {
  const std::int64_t since = ToMillis(now_unix_nanos) - kWindowMillis;
  // Room for the whole ring, or for a few new entries when only those are
  // asked for; should more be wanted by the time the lock is held, room for
  // them is made with the lock released, and the entries found again.
  std::size_t room = after_unix_millis ? 16 : capacity_;
  std::vector<Entry> entries;
  for (;;) {
    entries.reserve(room);
    const base::MutexLock lock(mu_);
    // Only the newest entries, from the ring's end back: a reader that
    // asks after the time of its newest is not made to wait on a day.
    const std::size_t from = after_unix_millis ? NewestAfter(*after_unix_millis) : 0;
    if (size_ - from > entries.capacity()) {
      room = size_ - from;
      continue;
    }
    for (std::size_t i = from; i < size_; ++i) {
      const Entry& entry = ring_[(first_ + i) % ring_.size()];
      if (entry.unix_millis >= since) entries.push_back(entry);
    }
    return entries;
  }
}

}  // namespace corbastrine::history
