#include "internal/platform/native/unique_fd.h"

#include <cerrno>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace corbastrine::platform {
namespace {

// close(2) is not retried after EINTR: on Linux the descriptor is already
// released then, and a retry could close one another thread just opened.
int CloseDescriptor(int fd) {
#ifdef _WIN32
  return ::_close(fd);
#else
  return ::close(fd);
#endif
}

}  // namespace

void UniqueFD::reset(int fd) {
  if (fd_ >= 0) (void)CloseDescriptor(fd_);
  fd_ = fd;
}

int UniqueFD::Close() {
  if (fd_ < 0) return 0;
  return CloseDescriptor(std::exchange(fd_, -1)) == 0 ? 0 : errno;
}

}  // namespace corbastrine::platform
