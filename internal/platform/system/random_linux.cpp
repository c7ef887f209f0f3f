#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "internal/platform/system/random.h"

namespace corbastrine::platform {

base::Status FillRandom(std::span<unsigned char> out) {
  // Without flags it waits only until the kernel's pool was first seeded,
  // early at boot; a large request may come back short or be interrupted.
  while (!out.empty()) {
    const ssize_t got = ::getrandom(out.data(), out.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return base::Fail(std::string("random: ") + std::strerror(errno));
    out = out.subspan(static_cast<std::size_t>(got));
  }
  return base::Ok();
}

}  // namespace corbastrine::platform
