#include "tests/support/stub_tool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace corbastrine::test_support {

std::filesystem::path WriteStubTool(const std::filesystem::path& dir, std::string_view name,
                                    std::string_view body) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  EXPECT_FALSE(ec) << "cannot create " << dir << ": " << ec.message();
  const std::filesystem::path path = dir / name;
  const std::string script = "#!/bin/sh\n" + std::string(body);

  // Close-on-exec, so that a child started meanwhile by another thread does
  // not keep the script open for writing, which would make running it fail
  // with "text file busy".
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) {
    ADD_FAILURE() << "cannot create " << path << ": " << std::strerror(errno);
    return path;
  }
  std::string_view left = script;
  while (!left.empty()) {
    ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ADD_FAILURE() << "cannot write " << path << ": " << std::strerror(errno);
      break;
    }
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
  // The mode given to open() is cut by the umask; the script must run.
  std::filesystem::permissions(path, std::filesystem::perms(0755), ec);
  EXPECT_FALSE(ec) << "cannot make " << path << " executable: " << ec.message();
  return path;
}

std::string ShellQuote(std::string_view s) {
  std::string quoted = "'";
  for (char c : s) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += "'";
  return quoted;
}

}  // namespace corbastrine::test_support
