#include <errno.h>
#include <unistd.h>

#include "internal/platform/unique_fd.h"

namespace corbastrine::platform {

void UniqueFd::reset(int fd) {
  // close(2) is not retried after EINTR: on Linux the descriptor is already
  // released then, and a retry could close one another thread just opened.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::Close() {
  if (fd_ < 0) return 0;
  const int result = ::close(std::exchange(fd_, -1));
  return result == 0 ? 0 : errno;
}

}  // namespace corbastrine::platform
