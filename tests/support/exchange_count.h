// A count of the runner's exchanges for tests to wait on: the runner calls
// Callback() once each exchange's outcome is recorded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace corbastrine::test_support {

// Counts the runner's exchanges (each counted once its outcome is recorded)
// and lets the test wait for them.
class ExchangeCount {
 public:
  std::function<void()> Callback() {
    return [this] {
      {
        std::lock_guard lock(mu_);
        ++count_;
      }
      changed_.notify_all();
    };
  }
  // Waits until `n` exchanges in all have finished; false after 20 s.
  [[nodiscard]] bool WaitFor(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return count_ >= n; });
  }
  // Waits for `n` more exchanges than have finished so far. Taking two makes
  // sure that one began after the call.
  [[nodiscard]] bool WaitForMore(int n) { return WaitFor(Count() + n); }
  int Count() {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int count_ = 0;
};

}  // namespace corbastrine::test_support
