/*
 * Takes the offset localtime_r reports for the given instant, so daylight saving in force then is
 * included.
 */
#include <time.h>

#include "internal/platform/system/local_time.h"

namespace corbastrine::platform {

std::int32_t UtcOffsetAt(std::int64_t unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  tm local{};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

}  // namespace corbastrine::platform
