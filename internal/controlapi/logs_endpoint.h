// /logs, any method: the last kLogTailBytes of the log file, cut by bytes,
// sent straight from the file where the system allows; an empty body when
// it cannot be read. The reply carries an ETag for the log's version; a
// request whose If-None-Match names it is answered 304 without the tail, so
// that a page open on it pays for the log only when it changed.
//
// Example:
//   Route{.path = "/logs",
//         .handler = QuickHandler{[&](const Request& r) {
//           return HandleLogs(log_path, r.if_none_match);
//         }},
//         .effect = Effect::kReadsOnly}
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/httpserver/http_types.h"

namespace corbastrine::controlapi {

// Bytes of the log file that /logs serves at most: its tail.
inline constexpr std::size_t kLogTailBytes = 200000;

httpserver::Response HandleLogs(const std::string& log_path, std::string_view if_none_match = {});

}  // namespace corbastrine::controlapi
