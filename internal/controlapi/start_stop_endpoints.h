// POST /start and POST /stop: start or stop polling the job service; other
// methods get 405. Both answer {"ok": true} once done.
//
// Example:
//   Route{.path = "/stop",
//         .handler = QuickHandler{[&](const Request& r) { return HandleStop(r, runner); }}}
#pragma once

#include "internal/httpserver/http_types.h"
#include "internal/worker/runner.h"

namespace corbastrine::controlapi {

httpserver::Response HandleStart(const httpserver::Request& r, worker::Runner& runner);
httpserver::Response HandleStop(const httpserver::Request& r, worker::Runner& runner);

}  // namespace corbastrine::controlapi
