// A probe for callers that each need an answer the machine gave after they
// asked, without one nvidia-smi per caller: whoever asks while a probe runs
// is answered by the next one, which everyone waiting shares. Under a burst of
// configuration updates the tool then runs back to back at most, instead of
// once for each update, and callers waiting for it hold no thread.
//
// Example:
//   SharedProbe probe(ProbeOptions::FromEnvironment());
//   probe.Detect([](const HWInfo& info) { ... });  // now or later
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "internal/base/mutex.h"
#include "internal/hwdetect/hwinfo.h"

namespace corbastrine::hwdetect {

class SharedProbe {
 public:
  using Done = std::function<void(const HWInfo&)>;

  explicit SharedProbe(ProbeOptions options);

  // Calls `done` with the result of a probe that started after this call
  // began. When no probe is running, the calling thread runs it, and then
  // every probe asked for meanwhile, calling each `done` in turn before it
  // returns; otherwise this returns at once and the thread running the probes
  // calls `done` later. `done` must not wait for this probe.
  void Detect(Done done);

  // Returns once `count` callers are waiting for a probe to start (tests).
  void AwaitWaiters(std::size_t count);

 private:
  const ProbeOptions options_;
  base::Mutex mu_;
  base::CondVar waiters_changed_;  // for AwaitWaiters
  bool running_ CORBASTRINE_GUARDED_BY(mu_) = false;
  std::vector<Done> waiting_ CORBASTRINE_GUARDED_BY(mu_);  // for the next probe to start
};

}  // namespace corbastrine::hwdetect
