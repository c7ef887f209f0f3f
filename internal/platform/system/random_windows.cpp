/*
 * Fills the span piece by piece from the system's preferred generator and stops at the first
 * failure.
 */
#include <windows.h>
// (after windows.h)
#include <bcrypt.h>

#include <algorithm>
#include <string>

#include "internal/platform/system/random.h"

namespace corbastrine::platform {

base::Status FillRandom(std::span<unsigned char> out) {
  while (!out.empty()) {
    // The length parameter is a 32-bit ULONG, so larger spans are split: 2.5 MiB goes as 1, 1 and
    // 0.5 MiB.
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size(), 1 << 20));
    const NTSTATUS status =
        ::BCryptGenRandom(nullptr, out.data(), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0)
      return base::Fail("random: BCryptGenRandom failed, status " + std::to_string(status));
    out = out.subspan(chunk);
  }
  return base::Ok();
}

}  // namespace corbastrine::platform
