// Connection checks shared between everyone who asks: one runs at a time, on
// a thread of its own, and a check asked for within `reuse` of the last
// one's end gets that one's result. So however many local accounts ask, the
// node walks its layers (and makes its one extra poll) at most once per
// `reuse`, and no caller's thread waits: each is answered through its
// callback, from the check's thread or at once.
//
// Example:
//   SharedDiagnosis shared([&] { return Walk(options); });
//   shared.Ask([reply](const Diagnosis& d) { reply(Encode(d)); });
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/mutex.h"
#include "internal/diagnosis/diagnosis.h"

namespace corbastrine::diagnosis {

class SharedDiagnosis {
 public:
  using Answer = std::function<void(const Diagnosis&)>;

  explicit SharedDiagnosis(std::function<Diagnosis()> walk,
                           std::chrono::milliseconds reuse = std::chrono::seconds(10));
  // Waits for a check under way (bounded by the walk's own bounds); callers
  // still waiting are answered with its result first.
  ~SharedDiagnosis();
  SharedDiagnosis(const SharedDiagnosis&) = delete;
  SharedDiagnosis& operator=(const SharedDiagnosis&) = delete;

  // Calls `answer` once with a result: the last one when it is fresh, else
  // that of the check under way or of one started now. Fails (answer unused)
  // only when no thread can be had for the check.
  [[nodiscard]] base::Status Ask(Answer answer) CORBASTRINE_EXCLUDES(mu_);

 private:
  void RunChecks();

  const std::function<Diagnosis()> walk_;
  const std::chrono::milliseconds reuse_;
  base::Mutex mu_;
  base::CondVar wake_;
  std::vector<Answer> waiting_ CORBASTRINE_GUARDED_BY(mu_);
  std::optional<Diagnosis> last_ CORBASTRINE_GUARDED_BY(mu_);
  std::chrono::steady_clock::time_point last_end_ CORBASTRINE_GUARDED_BY(mu_);
  bool ending_ CORBASTRINE_GUARDED_BY(mu_) = false;
  std::thread thread_ CORBASTRINE_GUARDED_BY(mu_);
};

}  // namespace corbastrine::diagnosis
