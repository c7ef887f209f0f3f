// Windows: the processors in the process's affinity, across processor groups.
#include <windows.h>

#include <bit>
#include <vector>

#include "internal/platform/process/processors_affinity.h"

namespace corbastrine::platform {

// A process on a machine with more than 64 logical processors may span
// several groups; GetProcessAffinityMask then describes only one of them, so
// the groups it spans count whole.
int CountAffinityProcessors() {
  USHORT groups = 0;
  if (!::GetProcessGroupAffinity(::GetCurrentProcess(), &groups, nullptr) &&
      ::GetLastError() == ERROR_INSUFFICIENT_BUFFER && groups > 1) {
    std::vector<USHORT> numbers(groups);
    if (::GetProcessGroupAffinity(::GetCurrentProcess(), &groups, numbers.data())) {
      int count = 0;
      for (USHORT g : numbers) count += static_cast<int>(::GetActiveProcessorCount(g));
      return count;
    }
  }
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask)) return 0;
  return std::popcount(static_cast<unsigned long long>(process_mask));
}

}  // namespace corbastrine::platform
