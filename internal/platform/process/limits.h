// Resource limits the process adjusts for itself, and reads back to size
// what it keeps open.
//
// Example:
//   RaiseDescriptorLimit();                       // once, as the process starts
//   std::optional<std::size_t> fds = DescriptorLimit();
#pragma once

#include <cstddef>
#include <optional>

namespace corbastrine::platform {

// Raises the limit on open descriptors as far as the process may, for a
// server that keeps many idle connections. Failure leaves the limit as it was.
void RaiseDescriptorLimit();

// How many descriptors the process may have open at present (its soft
// limit); none when there is no such limit.
std::optional<std::size_t> DescriptorLimit();

}  // namespace corbastrine::platform
