#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "internal/platform/limits.h"
#include "internal/platform/process_setup.h"

namespace corbastrine::platform {

void PrepareProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    // open returns the lowest free descriptor: this one.
    (void)::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
  ::signal(SIGPIPE, SIG_IGN);
  RaiseDescriptorLimit();
}

}  // namespace corbastrine::platform
