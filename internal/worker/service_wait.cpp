#include "internal/worker/service_wait.h"

#include <algorithm>

#include "internal/timefmt/parse_http_date.h"

namespace corbastrine::worker {
namespace {

// delta-seconds: one or more digits and nothing else. Anything beyond the
// absurd bound, however many digits, is no wish to obey.
std::optional<std::int64_t> DeltaSeconds(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > kAbsurdAskedWait.count()) return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::chrono::seconds> AskedWait(const BusyReply& reply, std::int64_t now_unix_seconds,
                                              std::chrono::seconds shortest) {
  if (reply.status != 429 && reply.status != 503) return std::nullopt;
  std::optional<std::int64_t> wait = DeltaSeconds(reply.retry_after);
  if (!wait) {
    const std::optional<std::int64_t> until =
        timefmt::ParseHTTPDate(reply.retry_after, now_unix_seconds);
    if (!until) return std::nullopt;
    const std::int64_t from =
        timefmt::ParseHTTPDate(reply.date, now_unix_seconds).value_or(now_unix_seconds);
    wait = std::max<std::int64_t>(*until - from, 0);
    if (*wait > kAbsurdAskedWait.count()) return std::nullopt;
  }
  return std::clamp(std::chrono::seconds(*wait), shortest, std::max(shortest, kLongestAskedWait));
}

}  // namespace corbastrine::worker
