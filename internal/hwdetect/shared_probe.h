// A probe for callers that each need an answer the machine gave after they
// asked, without one nvidia-smi per caller: whoever asks while a probe runs
// waits for the next one, and everyone waiting shares it. Under a burst of
// configuration updates the tool then runs back to back at most, instead of
// once for each update.
//
// Example:
//   SharedProbe probe(ProbeOptions::FromEnvironment());
//   HWInfo info = probe.Detect();  // from a probe started after this call
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "internal/hwdetect/hwinfo.h"

namespace corbastrine::hwdetect {

class SharedProbe {
 public:
  explicit SharedProbe(ProbeOptions options);

  // The result of a probe that started after this call began. Blocks like
  // hwdetect::Detect; safe to call from any number of threads.
  HWInfo Detect();

  // Returns once `count` callers are waiting for a probe to start (tests).
  void AwaitWaiters(std::size_t count);

 private:
  const ProbeOptions options_;
  std::mutex mu_;
  std::condition_variable changed_;          // a probe finished
  std::condition_variable waiters_changed_;  // for AwaitWaiters
  bool running_ = false;
  std::uint64_t started_ = 0;   // probes started so far
  std::uint64_t finished_ = 0;  // number of the last probe that finished
  HWInfo last_;                 // that probe's result
  std::size_t waiting_ = 0;
};

}  // namespace corbastrine::hwdetect
