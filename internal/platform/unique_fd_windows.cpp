/*
 * Closes the C runtime descriptor held in fd_, where a negative value means none.
 */
#include <io.h>

#include <cerrno>

#include "internal/platform/unique_fd.h"

namespace corbastrine::platform {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = fd;
}

int UniqueFd::Close() {
  if (fd_ < 0) return 0;
  // Emptied before closing, so a failed close is not repeated.
  const int result = ::_close(std::exchange(fd_, -1));
  return result == 0 ? 0 : errno;
}

}  // namespace corbastrine::platform
