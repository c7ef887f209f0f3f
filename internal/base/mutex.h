// A mutex whose lock rules the compiler checks. Data a mutex guards is
// declared GUARDED_BY(that mutex) and functions that expect it held
// REQUIRES(it); clang's -Wthread-safety (the `thread-safety` preset, run in
// CI) then rejects any access made without the lock. Other compilers ignore
// the annotations.
//
// Example:
//   base::Mutex mu_;
//   int count_ GUARDED_BY(mu_) = 0;
//   void Add() {
//     const base::MutexLock lock(mu_);
//     ++count_;
//   }
#pragma once

#include <mutex>

#if defined(__clang__)
#define CORBASTRINE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define CORBASTRINE_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) CORBASTRINE_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY CORBASTRINE_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) CORBASTRINE_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) CORBASTRINE_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) CORBASTRINE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) CORBASTRINE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) CORBASTRINE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) CORBASTRINE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS CORBASTRINE_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace corbastrine::base {

// std::mutex, declared a capability. BasicLockable, so
// std::condition_variable_any waits on it (through a MutexLock or directly).
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }

 private:
  std::mutex mu_;
};

// Holds a Mutex for its scope; Unlock and Lock let a caller drop it for a
// stretch (as around a wait) while the analysis follows along.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mu_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() RELEASE() {
    mu_.unlock();
    held_ = false;
  }
  void Lock() ACQUIRE() {
    mu_.lock();
    held_ = true;
  }

  // BasicLockable for std::condition_variable_any, which unlocks and locks
  // again around its wait: the lock is held before and after, as the
  // analysis assumes.
  void unlock() NO_THREAD_SAFETY_ANALYSIS { mu_.unlock(); }
  void lock() NO_THREAD_SAFETY_ANALYSIS { mu_.lock(); }

 private:
  Mutex& mu_;
  bool held_ = true;
};

}  // namespace corbastrine::base
