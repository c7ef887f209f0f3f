#include <memory>
#include <utility>

#include "internal/agent/endpoints.h"
#include "internal/agent/replies.h"
#include "internal/agent/write_json.h"
#include "internal/logging/logger.h"
#include "internal/platform/files/file_span.h"
#include "internal/platform/files/files.h"

namespace corbastrine::agent {

// Commands change the node, so only an explicit POST runs them; the method is
// compared exactly as sent.

Response HandleStart(const Request& r, worker::Runner& runner) {
  if (r.method != "POST") return MethodNotAllowed();
  // Fails only when the loop's thread cannot be made.
  if (base::Status started = runner.Start(); !started) {
    logging::Log(started.error().message);
    return PlainText(500, "start failed");
  }
  return OkReply();
}

Response HandleStop(const Request& r, worker::Runner& runner) {
  if (r.method != "POST") return MethodNotAllowed();
  runner.Stop();
  return OkReply();
}

Response HandleLogs(const std::string& log_path) {
  Response w;
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  // Only the tail is read, since the log grows without bound; and where the
  // system allows, it goes straight from the file to the socket.
  if (auto tail = platform::FileSpan::Tail(log_path, kLogTailBytes)) {
    w.file = std::make_shared<platform::FileSpan>(std::move(*tail));
    return w;
  }
  w.body = platform::ReadFileTail(log_path, kLogTailBytes);
  return w;
}

}  // namespace corbastrine::agent
