/*
 * A rooted path needs no drive here, so it passes through unchanged.
 */
#include "internal/platform/files/system_path.h"

namespace corbastrine::platform {

std::string OnSystemDrive(std::string path) { return path; }

}  // namespace corbastrine::platform
