// /status, any method: the node's whole state as one JSON object, from its
// settings, its hardware, the poll loop and the last exchange.
//
// Example:
//   Route{.path = "/status",
//         .handler = QuickHandler{[&](const Request&) { return HandleStatus(sources); }},
//         .effect = Effect::kReadsOnly}
#pragma once

#include "internal/config/config_cache.h"
#include "internal/httpserver/http_types.h"
#include "internal/hwdetect/hwinfo.h"
#include "internal/worker/runner.h"
#include "internal/worker/state.h"

namespace corbastrine::controlapi {

struct StatusSources {
  config::ConfigCache& config;
  const hwdetect::HWInfo& hw;
  const worker::Runner& runner;
  const worker::State& state;
};
httpserver::Response HandleStatus(const StatusSources& sources);

}  // namespace corbastrine::controlapi
