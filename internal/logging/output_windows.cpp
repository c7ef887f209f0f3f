// Windows: entries are written whole with the C runtime's _write, waiting as
// long as the destination takes.
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <string_view>

#include "internal/logging/output.h"

namespace corbastrine::logging {
namespace {

class DescriptorOutput final : public Output {
 public:
  explicit DescriptorOutput(int fd) : fd_(fd) {}

  bool Write(std::string_view entry) override {
    return Push(entry) == static_cast<long>(entry.size());
  }

 private:
  // Writes all of `bytes`: how much went, or -1 when the destination failed.
  long Push(std::string_view bytes);

  const int fd_;
};

long DescriptorOutput::Push(std::string_view bytes) {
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

}  // namespace

std::unique_ptr<Output> NewOutput(int fd) { return std::make_unique<DescriptorOutput>(fd); }

}  // namespace corbastrine::logging
