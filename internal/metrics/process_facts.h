// What the operating system tells of this process for the conventional
// process_* series: resident memory, CPU time, open descriptors (Linux) and
// the start time. Linux reads /proc/self; Windows asks GetProcessMemoryInfo
// and GetProcessTimes. A fact that cannot be read is left out.
//
// Example:
//   metrics::ProcessFacts facts = metrics::ReadProcessFacts();
//   if (facts.resident_bytes) ...;
#pragma once

#include <cstdint>
#include <optional>

namespace corbastrine::metrics {

struct ProcessFacts {
  std::optional<std::uint64_t> resident_bytes;
  // User and system time together.
  std::optional<double> cpu_seconds;
  // Descriptors open now; Windows has no such count for handles of every
  // kind that would mean the same, so it gives none.
  std::optional<std::uint64_t> open_fds;
  // Unix time at which the process started.
  std::optional<double> start_time_seconds;
};

ProcessFacts ReadProcessFacts();

}  // namespace corbastrine::metrics
