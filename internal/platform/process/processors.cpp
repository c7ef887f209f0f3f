/*
 * Settles the processor count once per process: the affinity count first, then the standard
 * library's figure, and 1 when neither is positive.
 */
#include "internal/platform/process/processors.h"

#include <thread>

#include "internal/platform/process/processors_affinity.h"

namespace corbastrine::platform {

int AvailableProcessors() {
  static const int count = [] {
    if (int n = CountAffinityProcessors(); n > 0) return n;
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
  }();
  return count;
}

}  // namespace corbastrine::platform
