#include "internal/logging/logger.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "internal/base/mutex.h"
#include "internal/logging/output.h"
#include "internal/timefmt/timestamp.h"

namespace corbastrine::logging {
namespace {

// Entries are written with write(2), so nothing sits in a user-space buffer
// and a fatal entry needs no flush before the process ends.
// Not constinit: std::mutex has no constant constructor on MinGW-w64.
base::Mutex g_mu;

// Destinations in order; null for none. Never destroyed, so that a thread
// logging while the process exits finds them whole.
struct Destinations {
  std::unique_ptr<Output> outputs[2];
};
Destinations& Current() CORBASTRINE_REQUIRES(g_mu) {
  static Destinations* const destinations = new Destinations{{NewOutput(STDERR_FILENO), nullptr}};
  return *destinations;
}

void SetDestinations(int first_fd, int second_fd) {
  const base::MutexLock lock(g_mu);
  Destinations& d = Current();
  d.outputs[0] = first_fd >= 0 ? NewOutput(first_fd) : nullptr;
  d.outputs[1] = second_fd >= 0 ? NewOutput(second_fd) : nullptr;
}

}  // namespace

void Log(std::string_view message) {
  const base::MutexLock lock(g_mu);
  // The time is read under the lock so that entries stand in time order.
  std::string entry = timefmt::FormatLogTime(timefmt::Now());
  entry += ' ';
  entry += message;
  if (!entry.ends_with('\n')) entry += '\n';
  // Each destination gets the entry even when an earlier one failed or could
  // not take it: a closed, broken or full standard output must not cost the
  // log file its lines. None of them waits for a reader (see output.h), so
  // the lock is never held for one.
  for (const std::unique_ptr<Output>& output : Current().outputs) {
    if (output) (void)output->Write(entry);
  }
}

void Fatal(std::string_view message) {
  Log(message);
  std::_Exit(1);
}

void SwitchFile(int file_fd) {
  // Made before the lock is taken: entries wait only for the swap.
  std::unique_ptr<Output> file = file_fd >= 0 ? NewOutput(file_fd) : nullptr;
  const base::MutexLock lock(g_mu);
  Current().outputs[1].swap(file);
  // `file` now holds the previous destination; it goes once the lock is
  // released, which is fine: no entry reaches it any more.
}

void UseStandardError() { SetDestinations(STDERR_FILENO, -1); }
void UseStandardOutput() { SetDestinations(STDOUT_FILENO, -1); }
void UseStandardOutputAndFile(int file_fd) { SetDestinations(STDOUT_FILENO, file_fd); }
void UseDescriptors(int first_fd, int second_fd) { SetDestinations(first_fd, second_fd); }

}  // namespace corbastrine::logging
