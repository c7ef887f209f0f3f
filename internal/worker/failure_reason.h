// Why an exchange with the job service failed, as one reason from a fixed
// set and a line that says in words what happened and what to do. Decided
// from the error's kind and the layer the HTTP client names
// (httpclient::CallFailure), and from the reply's status and fields, never
// by reading a library's text. A line holds no token, control key, URL
// password or query, and is safe to show (text::ShownLine).
//
// Example:
//   std::optional<Problem> p = Diagnose(facts, response);
//   // p->reason == FailureReason::kDNS,
//   // p->line == "the job service's name jobs.example does not resolve: ..."
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/httpclient/http_client.h"

namespace corbastrine::worker {

enum class FailureReason : std::uint8_t {
  kSettings,
  kDNS,
  kConnect,
  kProxy,
  kTLS,
  kClock,
  kAuth,
  kNotFound,
  kRateLimited,
  kService,
  kReply,
  kTimeout,
};

inline constexpr std::array kFailureReasons = {
    FailureReason::kSettings, FailureReason::kDNS,      FailureReason::kConnect,
    FailureReason::kProxy,    FailureReason::kTLS,      FailureReason::kClock,
    FailureReason::kAuth,     FailureReason::kNotFound, FailureReason::kRateLimited,
    FailureReason::kService,  FailureReason::kReply,    FailureReason::kTimeout};

// "settings", "dns", "connect", "proxy", "tls", "clock", "auth",
// "not_found", "rate_limited", "service", "reply", "timeout".
std::string_view FailureReasonName(FailureReason reason);

// The service's clock may be this far from the machine's before it is
// named: further, tokens and certificates begin to fail.
inline constexpr std::chrono::minutes kClockSkewLimit{5};

// What is wrong with the exchanges, as shown.
struct Problem {
  FailureReason reason = FailureReason::kReply;
  std::string line;
  // The exchange worked; this warns of what will make it fail (a clock far
  // from the service's).
  bool warning = false;

  bool operator==(const Problem&) const = default;
};

// What the exchange asked and when.
struct ExchangeFacts {
  // As requested (shown without its query or credentials); it may be
  // megabytes, so it is looked at where the request holds it.
  std::string_view url;
  std::chrono::milliseconds timeout{20000};
  std::size_t body_limit = 1 << 20;
  std::int64_t now_unix_seconds = 0;
};

// The problem of an exchange that made its call: none when it went well
// (or was stopped, which is asked for, not a fault). A reply that is a job
// or a 204 may still bring a warning.
std::optional<Problem> Diagnose(const ExchangeFacts& facts,
                                const base::Result<httpclient::HTTPResponse>& outcome);

// The problem of an exchange that could not begin: the settings file at
// `path` did not load, or a value in it cannot be used; `what` says which.
Problem SettingsProblem(std::string_view path, std::string_view what);

// The warning of settings that name no node id, at `path`.
Problem NoNodeIDWarning(std::string_view path);

// `url` as a line may show it: scheme, host, port and path, no credentials,
// query or fragment.
std::string ShownRequestURL(std::string_view url);

}  // namespace corbastrine::worker
