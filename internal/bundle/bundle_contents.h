// What goes into a support bundle, taken by allow-lists from what the agent
// answers every account: only the members and lines named here enter it, so
// that a secret can only get in through a place named on purpose (never by
// a new member or message nobody thought of), and nothing is masked after
// the fact.
//
// Example:
//   std::string status = AllowedStatus(status_reply_body);  // no token, URL or error text
//   LogTail tail = AllowedLogLines(log_reply_body, 500);     // tail.left_out lines dropped
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corbastrine::bundle {

// /status with only: state, running, online, last_http, last_poll, last_job,
// started_at, platform, node_id, hw, of problem its reason and warning, and
// of config node_id, cpu, gpu. Left out: the token (empty anyway), the base
// URL (it may hold a password), the payout address, last_err (it may quote
// the service's reply) and problem's line (health.txt holds it). "" when the
// reply is not a JSON object.
std::string AllowedStatus(std::string_view status_json);

// /history with only each entry's time, outcome, http_status,
// duration_seconds, job_id and reason.
std::string AllowedHistory(std::string_view history_json);

// /doctor without what the service said: each layer's result, detail and
// fix, which the agent builds from its own words and facts.
std::string AllowedDoctor(std::string_view doctor_json);

struct LogTail {
  std::string text;
  std::size_t kept = 0;
  std::size_t left_out = 0;
};
// The last `lines` lines of `log` that are the agent's own known messages
// (its start, where it listens, its watchdog, refused requests with their
// details cut, system errors); every other line is left out and counted.
LogTail AllowedLogLines(std::string_view log, std::size_t lines);

// The README.txt that opens the bundle: what each file holds, and what was
// left out and why. `missing` names what could not be had ("metrics.txt:
// no agent answered").
std::string ReadmeText(std::string_view made_at, const LogTail& tail,
                       const std::vector<std::string>& missing);

}  // namespace corbastrine::bundle
