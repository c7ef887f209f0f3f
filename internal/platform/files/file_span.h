// A byte range of an open file, sent to a socket straight from the file
// (sendfile(2) on Linux) rather than copied through the process's memory.
//
// Example:
//   if (auto tail = platform::FileSpan::Tail(log_path, 200000)) {
//     while (tail->left() > 0) {
//       if (tail->SendTo(socket_fd) == FileSpan::Sent::kWouldBlock) { /* wait to write */ }
//     }
//   }
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace corbastrine::platform {

class FileSpan {
 public:
  enum class Sent {
    kSome,        // some bytes went; left() says what remains
    kWouldBlock,  // the socket takes nothing now: wait until it is writable
    kFailed,      // the socket failed, or the file ended before the span
  };

  // The last `max_bytes` bytes of the regular file at `path`, or all of it
  // when it is shorter. None when it cannot be opened, is not a regular file
  // (a symbolic link is not followed), or this system cannot send a file
  // straight to a socket; the caller then reads it the ordinary way.
  static std::optional<FileSpan> Tail(const std::string& path, std::uint64_t max_bytes);

  FileSpan(FileSpan&& other) noexcept;
  FileSpan& operator=(FileSpan&& other) noexcept;
  FileSpan(const FileSpan&) = delete;
  FileSpan& operator=(const FileSpan&) = delete;
  ~FileSpan();  // closes the file

  // Bytes not sent yet.
  std::uint64_t left() const { return end_ - offset_; }

  // Sends as much of the rest as the non-blocking socket takes now. A file
  // that shrank after Tail fails here: the promised length cannot be sent.
  [[nodiscard]] Sent SendTo(std::uintptr_t socket);

 private:
  // The open file, as each system holds one.
  struct File;

  FileSpan(std::unique_ptr<File> file, std::uint64_t offset, std::uint64_t end);

  std::unique_ptr<File> file_;
  std::uint64_t offset_ = 0;
  std::uint64_t end_ = 0;
};

}  // namespace corbastrine::platform
