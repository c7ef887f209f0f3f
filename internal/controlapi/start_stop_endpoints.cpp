#include "internal/controlapi/start_stop_endpoints.h"

#include "internal/controlapi/write_json.h"
#include "internal/httpserver/replies.h"
#include "internal/logging/logger.h"

namespace corbastrine::controlapi {

// Commands change the node, so only an explicit POST runs them; the method is
// compared exactly as sent.

httpserver::Response HandleStart(const httpserver::Request& r, worker::Runner& runner) {
  if (r.method != "POST") return httpserver::MethodNotAllowed();
  // Fails only when the loop's thread cannot be made.
  if (base::Status started = runner.Start(); !started) {
    logging::Log(started.error().message);
    return httpserver::PlainText(500, "start failed");
  }
  return OkReply();
}

httpserver::Response HandleStop(const httpserver::Request& r, worker::Runner& runner) {
  if (r.method != "POST") return httpserver::MethodNotAllowed();
  runner.Stop();
  return OkReply();
}

}  // namespace corbastrine::controlapi
