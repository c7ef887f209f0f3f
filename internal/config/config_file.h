// Reading and saving the configuration file.
#pragma once

#include <cstddef>
#include <string>

#include "internal/base/error.h"
#include "internal/config/config.h"

namespace corbastrine::config {

// The largest configuration file read. A real one is well under a kilobyte;
// a larger file is refused from its size, before it is read, rather than read
// and decoded whole by every poll and status request.
inline constexpr std::size_t kMaxFileBytes = 16 << 20;

// Reads and decodes the whole file. Fails with the file system's error text
// (among them a path that is not a regular file, or a file larger than
// kMaxFileBytes), or the decoder's.
[[nodiscard]] base::Result<Config> Load(const std::string& path);

// The file's text as Load reads it, undecoded.
[[nodiscard]] base::Result<std::string> ReadText(const std::string& path);

// Writes `cfg` to `path`: the parent directories are created as needed, and
// the file is replaced atomically and durably (see platform::ReplaceFile), so
// a crash at any instant leaves the old file or the new one, whole. A
// failure's message names the file and the step that failed, never a
// setting's value, so it may be logged. `owner_account`: on Windows the
// account the file is written for, when not this process's (see
// platform::ReplaceFile).
[[nodiscard]] base::Status Save(const std::string& path, const Config& cfg,
                                const std::string& owner_account = {});

// Creates the parent directory of `path` and its missing ancestors, mode
// 0755. An existing directory is success.
[[nodiscard]] base::Status EnsureDir(const std::string& path);

}  // namespace corbastrine::config
