// POSIX: what the file and process seams share — a file descriptor closed
// when it goes out of scope, the failure of an operation on a path, and a
// blocking write of a whole buffer.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/error.h"

namespace corbastrine::platform {

// Owns one file descriptor, or none (-1). Move-only.
//
// Example:
//   UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
//   if (!fd) return SysFail("open", path, errno);
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Gives up ownership: the caller closes what is returned.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

  // Closes the one held, if any, and takes `fd` in its place.
  void reset(int fd = -1);

  // Closes the one held now, for a caller that reports a failed close (a
  // write may only fail there): 0, or the errno of close(2).
  [[nodiscard]] int Close();

 private:
  int fd_ = -1;
};

// "<op> <path>: <the system's message for err>".
std::unexpected<base::Error> SysFail(std::string_view op, const std::string& path, int err);

// Makes a rename or creation in the folder of `path` durable. Failing is not
// reported: the file is already in place, and an error would tell the caller
// otherwise.
void SyncDirectoryOf(const std::string& path);

// Writes all of `bytes` to the blocking descriptor `fd`, going on after
// interrupted and partial writes: 0, or the errno of the write that failed
// (EIO should one take nothing without an error).
[[nodiscard]] int WriteAll(int fd, std::string_view bytes);

}  // namespace corbastrine::platform
