#pragma once

#include <string_view>

namespace corbastrine::platform {

// Logical processors the process may run on (its affinity mask), counted the
// first time this is called; main calls it at start.
int AvailableProcessors();

// The build's target operating system and architecture: "linux-amd64",
// "windows-amd64", ...
std::string_view TargetPlatform();

}  // namespace corbastrine::platform
