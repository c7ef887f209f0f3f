/*
 * Turns each fact that is present into one family followed by its single sample, and skips an
 * absent one whole, so no family is announced without a value.
 */
#include "internal/metrics/process_series.h"

namespace corbastrine::metrics {

void WriteProcessSeries(Exposition& out, const ProcessFacts& facts) {
  if (facts.resident_bytes) {
    out.Family("process_resident_memory_bytes", "Resident memory size in bytes.", "gauge");
    out.Sample("process_resident_memory_bytes", {}, *facts.resident_bytes);
  }
  if (facts.cpu_seconds) {
    // CPU time only grows while the process lives, hence a counter where the others are gauges.
    out.Family("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
               "counter");
    out.Sample("process_cpu_seconds_total", {}, *facts.cpu_seconds);
  }
  // Tests presence, not value: a count of 0 is still written.
  if (facts.open_fds) {
    out.Family("process_open_fds", "Number of open file descriptors.", "gauge");
    out.Sample("process_open_fds", {}, *facts.open_fds);
  }
  if (facts.start_time_seconds) {
    out.Family("process_start_time_seconds",
               "Start time of the process since unix epoch in seconds.", "gauge");
    out.Sample("process_start_time_seconds", {}, *facts.start_time_seconds);
  }
}

}  // namespace corbastrine::metrics
