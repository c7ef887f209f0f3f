#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "internal/platform/process/limits.h"
#include "internal/platform/process/process_setup.h"

namespace corbastrine::platform {

void PrepareProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    // open returns the lowest free descriptor: this one.
    (void)::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
  ::signal(SIGPIPE, SIG_IGN);
  // A hangup asks for the log to be reopened and must never end the agent:
  // held back here, before any thread starts, so that every thread inherits
  // the mask and the signal waits for a HangupWatch (hangup_watch.h).
  // SIGTERM and SIGINT keep their default action.
  sigset_t hangup;
  sigemptyset(&hangup);
  sigaddset(&hangup, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &hangup, nullptr);
  RaiseDescriptorLimit();
  // Blocks of a quarter of a megabyte and more (a reply or a settings file
  // of megabytes) are mapped from the system and handed back the moment they
  // are freed. Left to itself, the allocator raises that threshold after
  // the first such block is freed and then keeps them in the heap of the
  // thread that freed them, so that resident memory grows towards the sum of
  // every thread's own peak rather than what is held at once.
  (void)::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

}  // namespace corbastrine::platform
