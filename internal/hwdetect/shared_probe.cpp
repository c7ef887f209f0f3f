#include "internal/hwdetect/shared_probe.h"

#include <utility>

namespace corbastrine::hwdetect {

SharedProbe::SharedProbe(ProbeOptions options) : options_(std::move(options)) {}

HWInfo SharedProbe::Detect() {
  std::unique_lock lock(mu_);
  // A probe already running may have read the GPU before this call: only the
  // next one to start will do.
  const std::uint64_t wanted = started_ + 1;
  while (finished_ < wanted) {
    if (!running_) {
      running_ = true;
      const std::uint64_t number = ++started_;
      lock.unlock();
      HWInfo info = hwdetect::Detect(options_);
      lock.lock();
      running_ = false;
      finished_ = number;
      last_ = std::move(info);
      changed_.notify_all();
      continue;
    }
    ++waiting_;
    waiters_changed_.notify_all();
    changed_.wait(lock);
    --waiting_;
  }
  return last_;
}

void SharedProbe::AwaitWaiters(std::size_t count) {
  std::unique_lock lock(mu_);
  waiters_changed_.wait(lock, [&] { return waiting_ >= count; });
}

}  // namespace corbastrine::hwdetect
