#include "internal/platform/process/limits.h"

namespace corbastrine::platform {

// Sockets on Windows are kernel handles, not C runtime descriptors, and have
// no per-process limit to raise or read.
void RaiseDescriptorLimit() {}

std::optional<std::size_t> DescriptorLimit() { return std::nullopt; }

}  // namespace corbastrine::platform
