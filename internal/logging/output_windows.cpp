// Windows: entries are written whole with the C runtime's _write, waiting as
// long as the destination takes.
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "internal/logging/output.h"

namespace corbastrine::logging {

Output::Output(int fd) : fd_(fd) {}

Output::~Output() = default;

long Output::Push(std::string_view bytes) {
  std::size_t went = 0;
  while (went < bytes.size()) {
    const auto chunk = static_cast<unsigned>(std::min<std::size_t>(bytes.size() - went, INT_MAX));
    const int n = ::_write(fd_, bytes.data() + went, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    went += static_cast<std::size_t>(n);
  }
  return static_cast<long>(went);
}

bool Output::Write(std::string_view entry) {
  return Push(entry) == static_cast<long>(entry.size());
}

}  // namespace corbastrine::logging
