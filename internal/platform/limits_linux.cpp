/*
 * Raises the soft descriptor limit to the hard one, which needs no privilege, and ignores failure.
 */
#include <sys/resource.h>

#include "internal/platform/limits.h"

namespace corbastrine::platform {

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace corbastrine::platform
