// What the attack tests on the control port measure while an attack goes
// on: how far the process's peak memory rises, and how an honest client's
// requests fare.
#pragma once

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/http_call.h"

namespace corbastrine::test_support {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers hold freed memory back and slow every request many times.
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// A figure of /proc/self/status ("VmHWM", "VmRSS") in KiB; -1 when missing.
inline long StatusKiB(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

// How far the process's peak resident memory rises from now on.
class PeakGrowth {
 public:
  PeakGrowth() {
    // Heap freed by earlier work goes back first, so that reusing it does
    // not hide growth.
    ::malloc_trim(0);
    // "5" resets the peak to the present size (Linux 4.0 on).
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    reset_ = clear.good();
    start_ = StatusKiB("VmRSS");
  }
  // In KiB; where the peak could not be reset, the present size's growth.
  long KiB() const { return StatusKiB(reset_ ? "VmHWM" : "VmRSS") - start_; }

 private:
  bool reset_ = false;
  long start_ = 0;
};

// An honest client on a thread of its own: the same call over and over
// (GET /status unless told otherwise), each timed, until stopped.
class HonestProbe {
 public:
  using Millis = std::chrono::milliseconds;
  struct Result {
    int status;
    Millis took;
  };

  explicit HonestProbe(std::uint16_t port)
      : HonestProbe([url = "http://127.0.0.1:" + std::to_string(port) + "/status"] {
          return HTTPCall("GET", url);
        }) {}
  explicit HonestProbe(std::function<HTTPReply()> call)
      : call_(std::move(call)), thread_([this] { Run(); }) {}
  ~HonestProbe() { Stop(); }

  // Stops probing; then Results() holds every call made.
  void Stop() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  const std::vector<Result>& Results() {
    Stop();
    return results_;
  }

  // Stops probing; then, whether every call got 200 promptly: most within
  // `promptly`, and none far beyond it, so that a scheduling hiccup on a
  // busy machine does not fail the test.
  void ExpectPrompt(Millis promptly = Millis(100)) {
    Stop();
    ASSERT_FALSE(results_.empty());
    std::vector<Millis> times;
    int failures = 0;
    for (const Result& r : results_) {
      times.push_back(r.took);
      if (r.status != 200) ++failures;
    }
    EXPECT_EQ(failures, 0) << "of " << results_.size();
    if (kSanitized) return;
    std::ranges::sort(times);
    EXPECT_LE(times[times.size() / 2], promptly) << times.size() << " probes";
    EXPECT_LE(times.back(), 10 * promptly) << times.size() << " probes";
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      lock.unlock();
      const auto start = std::chrono::steady_clock::now();
      const HTTPReply reply = call_();
      const auto took =
          std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - start);
      lock.lock();
      results_.push_back({reply.status, took});
      wake_.wait_for(lock, Millis(10), [this] { return stop_; });
    }
  }

  const std::function<HTTPReply()> call_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::vector<Result> results_;
  std::thread thread_;
};

}  // namespace corbastrine::test_support
