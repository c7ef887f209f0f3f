// What each system supplies for AvailableProcessors.
#pragma once

namespace corbastrine::platform {

// Logical processors in the process's affinity, or 0 when they cannot be
// counted.
int CountAffinityProcessors();

}  // namespace corbastrine::platform
