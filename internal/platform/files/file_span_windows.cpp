// Windows sends the log tail the ordinary way: no span is ever made, so the
// caller reads the file instead.
#include <utility>

#include "internal/platform/files/file_span.h"

namespace corbastrine::platform {

struct FileSpan::File {};

FileSpan::FileSpan(std::unique_ptr<File> file, std::uint64_t offset, std::uint64_t end)
    : file_(std::move(file)), offset_(offset), end_(end) {}

FileSpan::FileSpan(FileSpan&& other) noexcept = default;
FileSpan& FileSpan::operator=(FileSpan&& other) noexcept = default;
FileSpan::~FileSpan() = default;

std::optional<FileSpan> FileSpan::Tail(const std::string&, std::uint64_t) { return std::nullopt; }

FileSpan::Sent FileSpan::SendTo(std::uintptr_t) { return Sent::kFailed; }

}  // namespace corbastrine::platform
