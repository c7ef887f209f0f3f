#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "internal/agent/endpoints.h"
#include "internal/agent/write_json.h"
#include "internal/platform/file_span.h"

namespace corbastrine::agent {
namespace {

// Commands change the node, so only an explicit POST runs them; the method is
// compared exactly as sent.
Response MethodNotAllowed() {
  Response w;
  w.status = 405;
  return w;
}

}  // namespace

Response HandleStart(const Request& r, worker::Runner& runner) {
  if (r.method != "POST") return MethodNotAllowed();
  (void)runner.Start();  // never fails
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
  int fd = ::open(log_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return w;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    const auto size = static_cast<std::size_t>(st.st_size);
    const std::size_t length = std::min(size, kLogTailBytes);
    off_t offset = static_cast<off_t>(size - length);
    w.body.resize(length);
    std::size_t got = 0;
    while (got < length) {
      ssize_t n = ::pread(fd, w.body.data() + got, length - got, offset + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    w.body.resize(got);
  }
  ::close(fd);
  return w;
}

}  // namespace corbastrine::agent
