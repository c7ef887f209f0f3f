// Writing a file that must not exist yet, such as an archive made for a
// person: it appears whole or not at all, and never replaces a file of the
// same name, even one made while it was being written.
//
// Example:
//   base::Result<bool> made = platform::CreateNewFile("bundle.tar.gz", bytes);
//   if (made && !*made) { /* "bundle.tar.gz" exists already: left as it was */ }
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace corbastrine::platform {

// Writes `bytes` to a temporary file beside `path` (created exclusively,
// never through a link), flushes it and then gives it the name `path` only
// if no file holds that name: true when written, false when `path` exists
// (nothing is changed then). The file is read by everyone and written by its
// owner (Linux: 0644 less the umask; Windows: the folder's inherited access).
// No temporary file remains, whatever the outcome.
[[nodiscard]] base::Result<bool> CreateNewFile(const std::string& path, std::string_view bytes);

}  // namespace corbastrine::platform
