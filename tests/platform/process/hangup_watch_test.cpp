// Hangups as the agent's process setup holds them: they never end the
// process, and a watch answers each one on its thread.
#include "internal/platform/process/hangup_watch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "internal/platform/process/process_setup.h"

namespace corbastrine::platform {
namespace {

// Counts the watch's calls and lets the test wait for them.
class Calls {
 public:
  std::function<void()> Callback() {
    return [this] {
      {
        std::lock_guard lock(mutex_);
        ++count_;
      }
      changed_.notify_all();
    };
  }
  // Waits until `n` calls in all; false after 20 s.
  bool WaitFor(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return count_ >= n; });
  }
  int Count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

TEST(HangupWatchTest, EachHangupToTheProcessIsAnsweredAndEndsNothing) {
  // As the program does first thing, before any thread of the test starts.
  PrepareProcess();
  Calls calls;
  // One sent before the watch began waits for it.
  ASSERT_EQ(::kill(::getpid(), SIGHUP), 0);
  {
    HangupWatch watch(calls.Callback());
    ASSERT_TRUE(calls.WaitFor(1));
    ASSERT_EQ(::kill(::getpid(), SIGHUP), 0);
    ASSERT_TRUE(calls.WaitFor(2));
  }
  // The watch has ended: a hangup now stays pending, and still ends nothing.
  ASSERT_EQ(::kill(::getpid(), SIGHUP), 0);
  sigset_t pending;
  ASSERT_EQ(::sigpending(&pending), 0);
  EXPECT_EQ(::sigismember(&pending, SIGHUP), 1);
  EXPECT_EQ(calls.Count(), 2);

  // A later watch takes it.
  HangupWatch watch(calls.Callback());
  EXPECT_TRUE(calls.WaitFor(3));
}

}  // namespace
}  // namespace corbastrine::platform
