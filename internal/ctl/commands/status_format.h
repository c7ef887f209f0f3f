// The summary `corbastrine-ctl status` prints: the agent's /status reply as a
// few lines for people. The token and the control key are never in it, a
// password in the base URL is masked, and control characters in anything the
// agent passes on (a job service's error text) are shown escaped, never sent
// to the terminal.
//
// Example:
//   base::Result<std::string> text = FormatStatus(reply.body, now_seconds,
//   "http://localhost:18181/ui");
//   // "polling:        yes\njob service:    online\nlast exchange:  12 s ago: HTTP 200 …"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace corbastrine::ctl {

// `status_json`: the /status reply's body; `now_unix_seconds`: the time to
// measure "how long ago" from; `page_url`: the local page's address. An
// error when the body is not the JSON object /status answers.
[[nodiscard]] base::Result<std::string> FormatStatus(std::string_view status_json,
                                                     std::int64_t now_unix_seconds,
                                                     std::string_view page_url);

// "12 s", "5 min", "3 h", "2 d": a duration in its largest whole unit.
std::string FormatAge(std::int64_t seconds);

// `text` as one line that cannot steer the terminal it is printed to: the
// escapes of text::ShownLine.
std::string Printable(std::string_view text);

}  // namespace corbastrine::ctl
