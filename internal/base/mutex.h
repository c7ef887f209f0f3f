// A mutex whose lock rules the compiler checks. Data a mutex guards is
// declared CORBASTRINE_GUARDED_BY(that mutex) and functions that expect it
// held CORBASTRINE_REQUIRES(it); clang's -Wthread-safety (the `thread-safety`
// presets, run in CI) then rejects any access made without the lock. The
// macros carry the project's prefix so that they never meet a library's own
// macros of the same names (CORBASTRINE_GUARDED_BY and the like). Other compilers ignore
// the annotations.
//
// Where the analysis cannot follow the lock (a lambda or callback that runs
// under it), the code states the fact with AssertHeld() rather than switch
// the check off; waits go through CondVar, whose Wait requires the mutex, so
// the condition waited for is read under a lock the compiler knows is held.
//
// Example:
//   base::Mutex mu_;
//   base::CondVar changed_;
//   int count_ CORBASTRINE_GUARDED_BY(mu_) = 0;
//   void Add() {
//     const base::MutexLock lock(mu_);
//     ++count_;
//     changed_.SignalAll();
//   }
//   void AwaitPositive() {
//     const base::MutexLock lock(mu_);
//     while (count_ <= 0) changed_.Wait(mu_);
//   }
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define CORBASTRINE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define CORBASTRINE_THREAD_ANNOTATION(x)
#endif

#define CORBASTRINE_CAPABILITY(x) CORBASTRINE_THREAD_ANNOTATION(capability(x))
#define CORBASTRINE_SCOPED_CAPABILITY CORBASTRINE_THREAD_ANNOTATION(scoped_lockable)
#define CORBASTRINE_GUARDED_BY(x) CORBASTRINE_THREAD_ANNOTATION(guarded_by(x))
#define CORBASTRINE_PT_GUARDED_BY(x) CORBASTRINE_THREAD_ANNOTATION(pt_guarded_by(x))
#define CORBASTRINE_REQUIRES(...) CORBASTRINE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define CORBASTRINE_EXCLUDES(...) CORBASTRINE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define CORBASTRINE_ACQUIRE(...) CORBASTRINE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define CORBASTRINE_RELEASE(...) CORBASTRINE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define CORBASTRINE_ASSERT_CAPABILITY(x) CORBASTRINE_THREAD_ANNOTATION(assert_capability(x))
#define CORBASTRINE_NO_THREAD_SAFETY_ANALYSIS \
  CORBASTRINE_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace corbastrine::base {

// std::mutex, declared a capability.
class CORBASTRINE_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() CORBASTRINE_ACQUIRE() { mu_.lock(); }
  void Unlock() CORBASTRINE_RELEASE() { mu_.unlock(); }

  // Tells the analysis that the calling thread holds this mutex, where it
  // cannot see so itself: in a lambda or callback that the caller runs under
  // the lock. Checks nothing at run time.
  void AssertHeld() const CORBASTRINE_ASSERT_CAPABILITY(this) {}

 private:
  friend class CondVar;
  std::mutex mu_;
};

// Holds a Mutex for its scope; Unlock and Lock let a caller drop it for a
// stretch (as around a call that must not run under it) while the analysis
// follows along.
class CORBASTRINE_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) CORBASTRINE_ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  ~MutexLock() CORBASTRINE_RELEASE() {
    if (held_) mu_.Unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() CORBASTRINE_RELEASE() {
    mu_.Unlock();
    held_ = false;
  }
  void Lock() CORBASTRINE_ACQUIRE() {
    mu_.Lock();
    held_ = true;
  }

 private:
  Mutex& mu_;
  bool held_ = true;
};

// A condition variable waited on with a Mutex held: the mutex that guards
// the condition, the same one at every wait. A wait may end without a
// signal, so callers wait in a loop over their condition, which the
// analysis then checks like any other read under the lock.
class CondVar {
 public:
  using Clock = std::chrono::steady_clock;

  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Releases `mu`, waits for a signal, and holds `mu` again on return.
  void Wait(Mutex& mu) CORBASTRINE_REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    cv_.wait(lock);
    (void)lock.release();
  }

  // The same, but gives up at `deadline`: false once it has passed.
  bool WaitUntil(Mutex& mu, Clock::time_point deadline) CORBASTRINE_REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    const std::cv_status status = cv_.wait_until(lock, deadline);
    (void)lock.release();
    return status == std::cv_status::no_timeout;
  }

  void Signal() { cv_.notify_one(); }
  void SignalAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace corbastrine::base
