#include "internal/hwdetect/shared_probe.h"

#include <utility>

namespace corbastrine::hwdetect {

SharedProbe::SharedProbe(ProbeOptions options) : options_(std::move(options)) {}

void SharedProbe::Detect(Done done) {
  base::MutexLock lock(mu_);
  waiting_.push_back(std::move(done));
  waiters_changed_.SignalAll();
  if (running_) return;  // the thread running probes will answer it
  running_ = true;
  while (!waiting_.empty()) {
    // Everyone waiting asked before this probe starts.
    std::vector<Done> batch = std::exchange(waiting_, {});
    lock.Unlock();
    const HWInfo info = hwdetect::Detect(options_);
    for (Done& answer : batch) {
      // One failing caller must not leave the others without an answer.
      try {
        answer(info);
      } catch (...) {
      }
    }
    batch.clear();
    lock.Lock();
  }
  running_ = false;
}

void SharedProbe::AwaitWaiters(std::size_t count) {
  const base::MutexLock lock(mu_);
  while (waiting_.size() < count) waiters_changed_.Wait(mu_);
}

}  // namespace corbastrine::hwdetect
