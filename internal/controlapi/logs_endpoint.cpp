#include "internal/controlapi/logs_endpoint.h"

#include <memory>
#include <utility>

#include "internal/platform/files/file_span.h"
#include "internal/platform/files/files.h"

namespace corbastrine::controlapi {

httpserver::Response HandleLogs(const std::string& log_path) {
  httpserver::Response w;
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

}  // namespace corbastrine::controlapi
