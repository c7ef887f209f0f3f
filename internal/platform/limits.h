// Resource limits the process adjusts for itself.
#pragma once

namespace corbastrine::platform {

// Raises the limit on open descriptors as far as the process may, for a
// server that keeps many idle connections. Failure leaves the limit as it was.
void RaiseDescriptorLimit();

}  // namespace corbastrine::platform
