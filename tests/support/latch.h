// A countdown that a test's threads meet at, like std::latch, on a mutex and
// a condition variable: MinGW-w64's libstdc++ 12 can lose the wake-up that
// std::latch's wait depends on (its atomic waits), and the waiting thread
// then never returns, which hung tests under wine.
#pragma once

#include <condition_variable>
#include <mutex>

namespace corbastrine::test_support {

// Example:
//   Latch entered(1);
//   std::thread t([&] { entered.CountDown(); ... });
//   entered.Wait();  // returns once `t` has counted down
class Latch {
 public:
  explicit Latch(int count) : count_(count) {}
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  void CountDown() {
    {
      const std::lock_guard lock(mu_);
      if (count_ == 0 || --count_ > 0) return;
    }
    reached_.notify_all();
  }
  // Until the count has reached zero.
  void Wait() {
    std::unique_lock lock(mu_);
    reached_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable reached_;
  int count_;
};

}  // namespace corbastrine::test_support
