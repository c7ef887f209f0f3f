#include "internal/diagnosis/shared_diagnosis.h"

#include <system_error>
#include <utility>

namespace corbastrine::diagnosis {

SharedDiagnosis::SharedDiagnosis(std::function<Diagnosis()> walk, std::chrono::milliseconds reuse)
    : walk_(std::move(walk)), reuse_(reuse) {}

SharedDiagnosis::~SharedDiagnosis() {
  std::thread thread;
  {
    const base::MutexLock lock(mu_);
    ending_ = true;
    thread = std::move(thread_);
  }
  wake_.SignalAll();
  if (thread.joinable()) thread.join();
}

base::Status SharedDiagnosis::Ask(Answer answer) {
  std::optional<Diagnosis> fresh;
  {
    const base::MutexLock lock(mu_);
    if (waiting_.empty() && last_ && std::chrono::steady_clock::now() - last_end_ < reuse_) {
      fresh = last_;
    } else {
      if (!thread_.joinable()) {
        try {
          thread_ = std::thread([this] { RunChecks(); });
        } catch (const std::system_error& e) {
          return base::Fail(std::string("cannot start the check: ") + e.what());
        }
      }
      waiting_.push_back(std::move(answer));
      wake_.SignalAll();
    }
  }
  if (fresh) answer(*fresh);
  return base::Ok();
}

void SharedDiagnosis::RunChecks() {
  base::MutexLock lock(mu_);
  for (;;) {
    while (!ending_ && waiting_.empty()) wake_.Wait(mu_);
    if (waiting_.empty()) return;
    // Whoever asks while this check runs waits for it: the list grows until
    // the check ends, then all of it is answered with this result.
    lock.Unlock();
    Diagnosis result = walk_();
    lock.Lock();
    std::vector<Answer> answered = std::exchange(waiting_, {});
    last_ = result;
    last_end_ = std::chrono::steady_clock::now();
    lock.Unlock();
    for (const Answer& a : answered) a(result);
    lock.Lock();
  }
}

}  // namespace corbastrine::diagnosis
