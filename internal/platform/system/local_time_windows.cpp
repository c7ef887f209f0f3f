// Windows: the offset is the difference between the local calendar time and
// the same fields read as UTC.
#include <time.h>

#include "internal/platform/system/local_time.h"

namespace corbastrine::platform {

std::int32_t UtcOffsetAt(std::int64_t unix_seconds) {
  const __time64_t t = unix_seconds;
  tm local{};
  if (_localtime64_s(&local, &t) != 0) return 0;
  const __time64_t as_utc = _mkgmtime64(&local);
  if (as_utc == -1) return 0;
  return static_cast<std::int32_t>(as_utc - t);
}

}  // namespace corbastrine::platform
