/*
 * Turns errno values into readable failures, writes whole buffers and syncs the folder of a path,
 * keeping no state between calls.
 */
#include "internal/platform/native/posix_fd.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace corbastrine::platform {

std::unexpected<base::Error> SysFail(std::string_view op, const std::string& path, int err) {
  return base::Fail(std::string(op) + " " + path + ": " + std::system_category().message(err));
}

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Zero bytes without an error would otherwise loop forever, as nothing shortens the remaining
    // view.
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

void SyncDirectoryOf(const std::string& path) {
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  // A bare name such as data.txt has an empty parent; its folder is the working directory.
  if (dir.empty()) dir = ".";
  const UniqueFD fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) (void)::fsync(fd.get());
}

}  // namespace corbastrine::platform
