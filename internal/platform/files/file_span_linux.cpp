#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "internal/platform/files/file_span.h"
#include "internal/platform/native/posix_fd.h"

namespace corbastrine::platform {

struct FileSpan::File {
  UniqueFD fd;
};

FileSpan::FileSpan(std::unique_ptr<File> file, std::uint64_t offset, std::uint64_t end)
    : file_(std::move(file)), offset_(offset), end_(end) {}

FileSpan::FileSpan(FileSpan&& other) noexcept = default;
FileSpan& FileSpan::operator=(FileSpan&& other) noexcept = default;
FileSpan::~FileSpan() = default;

std::optional<FileSpan> FileSpan::Tail(const std::string& path, std::uint64_t max_bytes) {
  // Non-blocking, so that a FIFO put at the path is refused below rather than
  // waited on; a regular file ignores the flag. A link there is not
  // followed: it could make the log's tail show any file the agent may read.
  UniqueFD fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  return FileSpan(std::make_unique<File>(File{std::move(fd)}), size - std::min(size, max_bytes),
                  size);
}

FileSpan::Sent FileSpan::SendTo(std::uintptr_t socket) {
  for (;;) {
    auto offset = static_cast<off_t>(offset_);
    const ssize_t n = ::sendfile(static_cast<int>(socket), file_->fd.get(), &offset, left());
    if (n > 0) {
      offset_ += static_cast<std::uint64_t>(n);
      return Sent::kSome;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Sent::kWouldBlock;
    return Sent::kFailed;  // n == 0: the file ended early
  }
}

}  // namespace corbastrine::platform
