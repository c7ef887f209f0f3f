// /logs, any method: the last kLogTailBytes of the log file, cut by bytes,
// sent straight from the file where the system allows; an empty body when
// it cannot be read.
//
// Example:
//   Route{.path = "/logs",
//         .handler = QuickHandler{[&](const Request&) { return HandleLogs(log_path); }},
//         .effect = Effect::kReadsOnly}
#pragma once

#include <cstddef>
#include <string>

#include "internal/httpserver/http_types.h"

namespace corbastrine::controlapi {

// Bytes of the log file that /logs serves at most: its tail.
inline constexpr std::size_t kLogTailBytes = 200000;

httpserver::Response HandleLogs(const std::string& log_path);

}  // namespace corbastrine::controlapi
