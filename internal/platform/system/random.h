// Random bytes from the operating system's own generator, fit for secrets.
//
// Example:
//   std::array<unsigned char, 32> key;
//   if (auto filled = platform::FillRandom(key); !filled) return filled;
#pragma once

#include <span>

#include "internal/base/error.h"

namespace corbastrine::platform {

// Fills `out` (Linux: getrandom(2); Windows: BCryptGenRandom). Fails only
// when the system's generator does; the failure reads "random: <reason>".
[[nodiscard]] base::Status FillRandom(std::span<unsigned char> out);

}  // namespace corbastrine::platform
