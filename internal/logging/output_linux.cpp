#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>

#include "internal/logging/output.h"
#include "internal/platform/native/posix_fd.h"

namespace corbastrine::logging {
namespace {

class DescriptorOutput final : public Output {
 public:
  explicit DescriptorOutput(int fd);

  bool Write(std::string_view entry) override;

 private:
  enum class Kind { kFile, kSocket, kReopened, kPolled };

  // Writes as much of `bytes` as goes without waiting: how much went, or -1
  // when the destination failed.
  long Push(std::string_view bytes);

  const int fd_;
  platform::UniqueFD own_;  // non-blocking, to the same object as fd_
  Kind kind_ = Kind::kFile;
  std::string rest_;  // of an entry taken in part
};

DescriptorOutput::DescriptorOutput(int fd) : fd_(fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
    kind_ = Kind::kFile;  // a closed descriptor fails at its first write
    return;
  }
  if (S_ISSOCK(st.st_mode)) {
    // MSG_DONTWAIT makes each send non-blocking on its own.
    kind_ = Kind::kSocket;
    return;
  }
  // A pipe, FIFO or terminal. Setting O_NONBLOCK on `fd` would change the
  // open file description it shares with whoever else holds it (the shell,
  // the other programs of a pipeline), which may then meet EAGAIN where they
  // never expected it. A fresh open of the same object through /proc gives a
  // description of our own to make non-blocking.
  own_.reset(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(),
                    O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  kind_ = own_ ? Kind::kReopened : Kind::kPolled;
}

long DescriptorOutput::Push(std::string_view bytes) {
  std::size_t went = 0;
  while (went < bytes.size()) {
    const char* data = bytes.data() + went;
    const std::size_t size = bytes.size() - went;
    ssize_t n = -1;
    switch (kind_) {
      case Kind::kFile:
        // It may wait for the disk but never for a reader: written whole.
        if (platform::WriteAll(fd_, std::string_view(data, size)) != 0) return -1;
        return static_cast<long>(bytes.size());
      case Kind::kSocket:
        n = ::send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        break;
      case Kind::kReopened:
        n = ::write(own_.get(), data, size);
        break;
      case Kind::kPolled: {
        // No description of our own (no /proc, or a FIFO whose reader is
        // gone): a write of at most PIPE_BUF bytes to a pipe with room is
        // taken whole at once, so only such a write is tried, and only when
        // there is room.
        pollfd p{.fd = fd_, .events = POLLOUT, .revents = 0};
        if (went != 0 || size > PIPE_BUF || ::poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) {
          return static_cast<long>(went);
        }
        n = ::write(fd_, data, size);
        break;
      }
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return -1;
    }
    if (n == 0) break;
    went += static_cast<std::size_t>(n);
  }
  return static_cast<long>(went);
}

bool DescriptorOutput::Write(std::string_view entry) {
  if (!rest_.empty()) {
    const long n = Push(rest_);
    if (n < 0) {
      rest_.clear();  // broken: nobody is reading what was begun
    } else {
      rest_.erase(0, static_cast<std::size_t>(n));
      if (!rest_.empty()) return false;
    }
  }
  const long n = Push(entry);
  if (n < 0) return false;
  const auto went = static_cast<std::size_t>(n);
  if (went == entry.size()) return true;
  // Nothing went: dropped whole. Part went: the rest is kept to finish.
  if (went > 0) rest_.assign(entry.substr(went));
  return false;
}

}  // namespace

std::unique_ptr<Output> NewOutput(int fd) { return std::make_unique<DescriptorOutput>(fd); }

}  // namespace corbastrine::logging
