// GET /history: the day's exchanges with the job service, oldest first, as
// JSON. Any method reads it; it changes nothing.
//
// The reply is compact, one entry a line, since a full day holds 8,640 of
// them (about 1 MB):
//   {"entries":[
//   {"time":"2027-01-15T08:00:00.012Z","outcome":"job","http_status":200,"duration_seconds":0.012,"job_id":"j-1"},
//   ...
//   ]}
// `time` is when the exchange was recorded, in UTC to the millisecond;
// `outcome` is named as in the metrics (worker::OutcomeName); `http_status`
// is 0 when there was no reply; `duration_seconds` is the call's, to the
// millisecond; `job_id` is "" unless a job came, and at most
// history::kJobIDBytes bytes of its id.
//
// `?since=T`, with T the `time` of the last entry a reader has (RFC 3339,
// as written here, percent-encoded or not), answers only the entries
// recorded after T, in the same form: a page that keeps what it has asks
// only for what is new. A `since` that is not such a time, or a query
// with anything else, gives 400.
//
// Example:
//   httpserver::Response r = HandleHistory(history, timefmt::Now().unix_nanos, request.query);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/history/history.h"
#include "internal/httpserver/http_types.h"

namespace corbastrine::controlapi {

httpserver::Response HandleHistory(const history::History& history, std::int64_t now_unix_nanos,
                                   std::string_view query = {});

// Whether the reply to `query` is small, so quick to build wherever the
// request is: a since after which at most kQuickEntries came (a page's
// refresh), or one refused. Any other may be the whole day.
inline constexpr std::size_t kQuickEntries = 64;
bool HistoryIsQuick(const history::History& history, std::string_view query);

}  // namespace corbastrine::controlapi
