// What one exchange with the job service came to, told to whoever watches the
// runner (the metrics, the day's history) as it is recorded in the State.
//
// Example:
//   options.on_exchange = [&](const worker::Exchange& e) {
//     counts[static_cast<std::size_t>(e.outcome)]++;
//   };
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "internal/timefmt/timestamp.h"
#include "internal/worker/failure_reason.h"

namespace corbastrine::worker {

enum class Outcome {
  kJob,             // a 2xx reply with a job
  kNoJob,           // a 204, or a 2xx reply without a job identifier
  kHTTPError,       // a reply outside 2xx
  kTransportError,  // no reply: name, connection, TLS, time limit
  kCanceled,        // stopped while waiting for its reply
  kConfigError,     // the settings could not be loaded or give no URL
};

inline constexpr std::array kOutcomes = {Outcome::kJob,       Outcome::kNoJob,
                                         Outcome::kHTTPError, Outcome::kTransportError,
                                         Outcome::kCanceled,  Outcome::kConfigError};

// "job", "no_job", "http_error", "transport_error", "canceled", "config_error".
constexpr std::string_view OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kJob:
      return "job";
    case Outcome::kNoJob:
      return "no_job";
    case Outcome::kHTTPError:
      return "http_error";
    case Outcome::kTransportError:
      return "transport_error";
    case Outcome::kCanceled:
      return "canceled";
    case Outcome::kConfigError:
      return "config_error";
  }
  return "unknown";
}

struct Exchange {
  // When it was recorded: the State's LastPoll when a call was made.
  timefmt::Timestamp when;
  Outcome outcome = Outcome::kConfigError;
  // The reply's status code; 0 when there was no reply.
  int http_status = 0;
  // From the call's start to its end (or its cancellation); zero when no
  // call was made.
  std::chrono::steady_clock::duration duration{};
  // The job received; "" unless `outcome` is kJob.
  std::string job_id = {};
  // Why it failed; none when it did not (a warning is no failure).
  std::optional<FailureReason> reason = {};
  // The reply's Date field as sent; "" without a reply.
  std::string date = {};
  // The reply asked for a wait before the next poll (Retry-After), which the
  // runner obeys.
  bool asked_wait = false;
};

}  // namespace corbastrine::worker
