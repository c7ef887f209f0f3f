// Linux: the processors in the affinity mask, and the build's platform name.
#include <sched.h>

#include <cerrno>
#include <thread>

#include "internal/platform/processors.h"

namespace corbastrine::platform {
namespace {

// CPUs in this process's affinity mask, or 0 when it cannot be read. The mask
// grows until the kernel accepts its size, for machines with more CPUs than
// the fixed cpu_set_t holds.
int CountAffinity() {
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

}  // namespace

int AvailableProcessors() {
  static const int count = [] {
    if (int n = CountAffinity(); n > 0) return n;
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
  }();
  return count;
}

std::string_view TargetPlatform() {
#if defined(_WIN32)
#define CORBASTRINE_OS "windows"
#elif defined(__APPLE__)
#define CORBASTRINE_OS "darwin"
#elif defined(__FreeBSD__)
#define CORBASTRINE_OS "freebsd"
#elif defined(__linux__)
#define CORBASTRINE_OS "linux"
#else
#define CORBASTRINE_OS "unknown"
#endif

#if defined(__x86_64__) || defined(_M_X64)
#define CORBASTRINE_ARCH "amd64"
#elif defined(__aarch64__) || defined(_M_ARM64)
#define CORBASTRINE_ARCH "arm64"
#elif defined(__i386__) || defined(_M_IX86)
#define CORBASTRINE_ARCH "386"
#elif defined(__arm__) || defined(_M_ARM)
#define CORBASTRINE_ARCH "arm"
#elif defined(__riscv) && __riscv_xlen == 64
#define CORBASTRINE_ARCH "riscv64"
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
#define CORBASTRINE_ARCH "ppc64le"
#elif defined(__s390x__)
#define CORBASTRINE_ARCH "s390x"
#else
#define CORBASTRINE_ARCH "unknown"
#endif

  return CORBASTRINE_OS "-" CORBASTRINE_ARCH;
#undef CORBASTRINE_OS
#undef CORBASTRINE_ARCH
}

}  // namespace corbastrine::platform
