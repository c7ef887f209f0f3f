#include "internal/platform/limits.h"

namespace corbastrine::platform {

// Sockets on Windows are kernel handles, not C runtime descriptors, and have
// no per-process limit to raise.
void RaiseDescriptorLimit() {}

}  // namespace corbastrine::platform
