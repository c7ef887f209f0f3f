#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "internal/platform/process/hangup_watch.h"

namespace corbastrine::platform {
namespace {

sigset_t Hangup() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

HangupWatch::HangupWatch(std::function<void()> on_hangup) : on_hangup_(std::move(on_hangup)) {
  // A signalfd takes signals that are held back; the signal itself is never
  // delivered, so nothing runs in a signal handler.
  const sigset_t hangup = Hangup();
  hangups_.reset(::signalfd(-1, &hangup, SFD_NONBLOCK | SFD_CLOEXEC));
  stop_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!hangups_ || !stop_) return;
  try {
    thread_ = std::thread([this] { Watch(); });
  } catch (const std::system_error&) {
    // No thread to spare: hangups stay pending and harmless.
  }
}

HangupWatch::~HangupWatch() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(stop_.get(), &one, sizeof one);
    thread_.join();
  }
}

void HangupWatch::Watch() {
  // Held back here too, should the thread that made the watch not have done
  // so: a hangup aimed at this thread then waits for the signalfd as well.
  const sigset_t hangup = Hangup();
  ::pthread_sigmask(SIG_BLOCK, &hangup, nullptr);
  for (;;) {
    pollfd ready[2] = {{.fd = stop_.get(), .events = POLLIN, .revents = 0},
                       {.fd = hangups_.get(), .events = POLLIN, .revents = 0}};
    if (::poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready[0].revents != 0) return;
    if (ready[1].revents == 0) continue;
    // Every hangup pending now is answered by one call.
    signalfd_siginfo info;
    bool taken = false;
    while (::read(hangups_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
      taken = true;
    if (taken) on_hangup_();
  }
}

}  // namespace corbastrine::platform
