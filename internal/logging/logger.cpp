#include "internal/logging/logger.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "internal/timefmt/timestamp.h"

namespace corbastrine::logging {
namespace {

// Entries are written with write(2), so nothing sits in a user-space buffer
// and a fatal entry needs no flush before the process ends.
// Not constinit: std::mutex has no constant constructor on MinGW-w64.
std::mutex g_lock;
// Destinations in order; -1 for none. Guarded by g_lock.
constinit int g_destinations[2] = {STDERR_FILENO, -1};

// Writes all of `bytes`, across interruptions and partial writes.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void SetDestinations(int first_fd, int second_fd) {
  std::lock_guard lock(g_lock);
  g_destinations[0] = first_fd;
  g_destinations[1] = second_fd;
}

}  // namespace

void Log(std::string_view message) {
  std::lock_guard lock(g_lock);
  // The time is read under the lock so that entries stand in time order.
  std::string entry = timefmt::FormatLogTime(timefmt::Now());
  entry += ' ';
  entry += message;
  if (!entry.ends_with('\n')) entry += '\n';
  // Each destination gets the entry even when an earlier one failed: a
  // closed or broken standard output must not cost the log file its lines.
  for (int fd : g_destinations) {
    if (fd >= 0) (void)WriteAll(fd, entry);
  }
}

void Fatal(std::string_view message) {
  Log(message);
  std::_Exit(1);
}

void UseStandardError() { SetDestinations(STDERR_FILENO, -1); }
void UseStandardOutput() { SetDestinations(STDOUT_FILENO, -1); }
void UseStandardOutputAndFile(int file_fd) { SetDestinations(STDOUT_FILENO, file_fd); }
void UseDescriptors(int first_fd, int second_fd) { SetDestinations(first_fd, second_fd); }

}  // namespace corbastrine::logging
