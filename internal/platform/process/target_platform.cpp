// The build's target operating system and architecture, from the compiler's
// own definitions.
#include "internal/platform/process/processors.h"

namespace corbastrine::platform {

// The preprocessor picks one name for the system and one for the architecture, so the answer is
// fixed at build time and describes the target, not the machine the program runs on.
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
// __riscv is defined for 32-bit targets too, hence the width test: a 32-bit build ends as
// "unknown".
#define CORBASTRINE_ARCH "riscv64"
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
#define CORBASTRINE_ARCH "ppc64le"
#elif defined(__s390x__)
#define CORBASTRINE_ARCH "s390x"
#else
#define CORBASTRINE_ARCH "unknown"
#endif

  // Adjacent literals join into one, such as "linux-arm64", whose static storage keeps the
  // returned view valid.
  return CORBASTRINE_OS "-" CORBASTRINE_ARCH;
#undef CORBASTRINE_OS
#undef CORBASTRINE_ARCH
}

}  // namespace corbastrine::platform
