// Windows: who may read and replace the settings file once the installer,
// running as SYSTEM, has written it: the agent's own account, Administrators
// and SYSTEM, as when the agent saves it itself (owner_only_windows.h), and
// nobody else.
//
// Example:
//   base::Status s = GiveSettingsTo("C:/etc/velta/corbastrine/config.json", "S-1-5-80-...");
#pragma once

#include <string>

#include "internal/base/error.h"

namespace corbastrine::enrolment {

// Replaces the file's DACL with a protected one granting full access to the
// account `sid` (string form), Administrators and SYSTEM. Errors read
// "<step> <path>: <reason>".
[[nodiscard]] base::Status GiveSettingsTo(const std::string& path, const std::string& sid);

}  // namespace corbastrine::enrolment
