// A file descriptor closed when it goes out of scope, on both systems.
#pragma once

#include <utility>

namespace corbastrine::platform {

// Owns one file descriptor (on Windows, one of the C runtime's), or none
// (-1). Move-only.
//
// Example:
//   UniqueFD fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
//   if (!fd) return SysFail("open", path, errno);
class UniqueFD {
 public:
  UniqueFD() = default;
  explicit UniqueFD(int fd) noexcept : fd_(fd) {}
  UniqueFD(UniqueFD&& other) noexcept : fd_(other.release()) {}
  UniqueFD& operator=(UniqueFD&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFD(const UniqueFD&) = delete;
  UniqueFD& operator=(const UniqueFD&) = delete;
  ~UniqueFD() { reset(); }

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

}  // namespace corbastrine::platform
