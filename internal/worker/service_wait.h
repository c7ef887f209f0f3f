// How long the job service asked the node to wait before its next poll: a
// 429 or 503 reply with Retry-After, in seconds or as an HTTP-date, within
// bounds. The node obeys it so that an overloaded service can spread out its
// nodes; a reply without it, or any other reply, asks for nothing.
//
// Example:
//   AskedWait({.status = 503, .retry_after = "120"}, now, std::chrono::seconds(10))
//   // 120 s
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corbastrine::worker {

// The longest wait obeyed; a longer one is cut to it.
inline constexpr std::chrono::seconds kLongestAskedWait{3600};
// A value further ahead than this is taken for a mistake (a clock or a
// number gone wrong) and ignored, as an unreadable one is.
inline constexpr std::chrono::seconds kAbsurdAskedWait{86400};

struct BusyReply {
  int status = 0;
  // The reply's Retry-After and Date fields; empty when absent.
  std::string_view retry_after;
  std::string_view date;
};

// The wait `reply` asks for, at least `shortest` (the poll period) and at
// most kLongestAskedWait; none when it asks for nothing. A date counts from
// the reply's own Date when that is readable (so that the two clocks need
// not agree), otherwise from `now_unix_seconds`; a date already past gives
// `shortest`. Unreadable, negative and absurd values ask for nothing.
std::optional<std::chrono::seconds> AskedWait(const BusyReply& reply, std::int64_t now_unix_seconds,
                                              std::chrono::seconds shortest);

}  // namespace corbastrine::worker
