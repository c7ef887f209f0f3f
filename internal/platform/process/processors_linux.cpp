// Linux: the processors in the affinity mask.
#include <sched.h>

#include <cerrno>

#include "internal/platform/process/processors_affinity.h"

namespace corbastrine::platform {

// CPUs in this process's affinity mask, or 0 when it cannot be read. The mask
// grows until the kernel accepts its size, for machines with more CPUs than
// the fixed cpu_set_t holds.
int CountAffinityProcessors() {
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 0;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const bool ok = sched_getaffinity(0, size, set) == 0;
    const int count = ok ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (ok) return count;
    if (errno != EINVAL) return 0;
  }
  return 0;
}

}  // namespace corbastrine::platform
