// A small file that holds a secret for the machine's operator (the control
// key): readable by the agent's own account and by the operator, by nobody
// else.
//   Linux: mode 0640, owned by the agent's account and its primary group,
//   whose members are the operators.
//   Windows: the agent's account, Administrators and SYSTEM (the descriptor
//   of owner_only_windows.h).
//
// Example:
//   base::Result<bool> created = platform::CreateSecretFile(path, text);
//   base::Result<std::optional<std::string>> read = platform::ReadSecretFile(path, 4096);
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace corbastrine::platform {

// Creates `path` holding `bytes`, whole or not at all: written under the
// name `path + ".tmp"` and flushed, then given its own name only where no
// file has it yet. True when created; false when a file of that name was
// already there, which is left as it is. Errors read "<op> <path>: <reason>".
[[nodiscard]] base::Result<bool> CreateSecretFile(const std::string& path, std::string_view bytes);

// The content of `path`, of at most `max_bytes`; none when no file has that
// name. On Linux a file that other accounts than its owner and group may
// read or write is refused ("open <path>: open to every account (mode
// 0644)"), as is anything but a regular file.
[[nodiscard]] base::Result<std::optional<std::string>> ReadSecretFile(const std::string& path,
                                                                      std::size_t max_bytes);

}  // namespace corbastrine::platform
