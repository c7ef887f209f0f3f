// The local time zone.
#pragma once

#include <cstdint>

namespace corbastrine::platform {

// The local time zone's offset from UTC, in seconds east, in force at the
// instant `unix_seconds`; 0 when it cannot be determined.
std::int32_t UtcOffsetAt(std::int64_t unix_seconds);

}  // namespace corbastrine::platform
