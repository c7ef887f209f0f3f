/*
 * Reads this process's memory use, CPU time and start time through Win32 calls. The two queries
 * are independent, so a failed one leaves only its own facts unset. open_fds is never assigned
 * here.
 */
#include <windows.h>
// After windows.h.
#include <psapi.h>

#include <cstdint>

#include "internal/metrics/process_facts.h"

namespace corbastrine::metrics {
namespace {

// A FILETIME's count of 100 ns intervals.
std::uint64_t Ticks(const FILETIME& time) {
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined; high 1 with low 0
  // gives 4294967296.
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// 100 ns intervals from 1601-01-01 to 1970-01-01.
constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ULL;

}  // namespace

ProcessFacts ReadProcessFacts() {
  ProcessFacts facts;
  const HANDLE self = ::GetCurrentProcess();
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  if (::GetProcessMemoryInfo(self, &memory, sizeof memory)) {
    facts.resident_bytes = memory.WorkingSetSize;
  }
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (::GetProcessTimes(self, &created, &exited, &kernel, &user)) {
    facts.cpu_seconds = static_cast<double>(Ticks(kernel) + Ticks(user)) / 1e7;
    const std::uint64_t since_1601 = Ticks(created);
    // The subtraction is unsigned and would wrap for an earlier time, so such a start stays unset.
    if (since_1601 > kUnixEpochTicks) {
      facts.start_time_seconds = static_cast<double>(since_1601 - kUnixEpochTicks) / 1e7;
    }
  }
  return facts;
}

}  // namespace corbastrine::metrics
