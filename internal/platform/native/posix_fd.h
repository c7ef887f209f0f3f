// POSIX: what the file and process seams share — the failure of an
// operation on a path, a directory's sync and a blocking write of a whole
// buffer (and the owned descriptor of unique_fd.h).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/error.h"
#include "internal/platform/native/unique_fd.h"

namespace corbastrine::platform {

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
