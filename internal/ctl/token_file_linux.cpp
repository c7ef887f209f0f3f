// Linux: the file's mode decides, as read from the file opened (so a link is
// judged by the file it leads to).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "internal/ctl/token_input.h"
#include "internal/platform/native/unique_fd.h"

namespace corbastrine::ctl {
namespace {

base::Result<std::string> Failed(std::string_view option, const std::string& path, int err) {
  return base::Fail(std::string(option) + " " + path + ": " + std::strerror(err));
}

}  // namespace

base::Result<std::string> ReadTokenFile(const std::string& path, std::string_view option,
                                        std::string_view what) {
  const platform::UniqueFD fd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return Failed(option, path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Failed(option, path, errno);
  if (!S_ISREG(st.st_mode))
    return base::Fail(std::string(option) + " " + path + ": not a regular file");
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return base::Fail(std::string(option) + " " + path + " can be read by other accounts (mode " +
                      mode + "); make it readable by its owner alone: chmod 600 " + path);
  }
  std::string content;
  char buffer[4096];
  while (content.size() <= kTokenLimit) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Failed(option, path, errno);
    if (got == 0) return TokenIn(content, path, what);
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return base::Fail(std::string(option) + " " + path + ": larger than a token file can be");
}

}  // namespace corbastrine::ctl
