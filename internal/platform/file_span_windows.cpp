// Windows sends the log tail the ordinary way: no span is ever made, so the
// caller reads the file instead.
#include <utility>

#include "internal/platform/file_span.h"

namespace corbastrine::platform {

std::optional<FileSpan> FileSpan::Tail(const std::string&, std::uint64_t) { return std::nullopt; }

FileSpan::FileSpan(FileSpan&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), offset_(other.offset_), end_(other.end_) {}

FileSpan& FileSpan::operator=(FileSpan&& other) noexcept {
  fd_ = std::exchange(other.fd_, -1);
  offset_ = other.offset_;
  end_ = other.end_;
  return *this;
}

FileSpan::~FileSpan() = default;

FileSpan::Sent FileSpan::SendTo(std::uintptr_t) { return Sent::kFailed; }

}  // namespace corbastrine::platform
