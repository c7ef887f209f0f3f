// Replacing a whole file so that readers, and a crash at any instant, see
// either the old content or the new one in full.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace corbastrine::platform {

// Writes `bytes` to `path + ".tmp"` and renames it over `path`.
//
// A stale temporary file is removed first and the new one created afresh
// (exclusively, never through a link) with permission mode 0600; its bytes are
// flushed to disk before the rename, and the directory after it. Replacements
// of the same path never interleave: one does not begin writing the temporary
// file while another has not finished its rename.
//
// Windows: the file is created with the descriptor of owner_only_windows.h,
// for `owner_account` (a SID in its string form) when one is named, as the
// installer names the service's account, otherwise for this process's own;
// a name that is no SID fails before anything is written. Linux: unused.
//
// On failure `path` is unchanged; the temporary file may remain.
[[nodiscard]] base::Status ReplaceFile(const std::string& path, std::string_view bytes,
                                       const std::string& owner_account = {});

}  // namespace corbastrine::platform
