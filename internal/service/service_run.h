// The life of the agent as a system service, apart from the calls that tie it
// to a particular service manager: start-up while reporting that it starts,
// serving once the control port listens, and an orderly stop on request that
// is bounded in time. The service manager's glue supplies the hooks.
//
// Example:
//   service::ServiceRun run(StartNode, hooks, std::chrono::milliseconds(1500));
//   // from the manager's control handler: run.RequestStop();
//   int exit_code = run.Run();  // returns once stopped; non-zero after a failure
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "internal/base/error.h"
#include "internal/base/mutex.h"

namespace corbastrine::service {

// What the service runs: built by a Starter, then served until shut down.
class Hosted {
 public:
  virtual ~Hosted() = default;
  // Serves until Shutdown or a failure; returns the failure. After Shutdown
  // it returns success.
  [[nodiscard]] virtual base::Status Serve() = 0;
  // Ends Serve from another thread.
  virtual void Shutdown() = 0;
  // After Serve has returned: stops polling and waits for work in progress
  // (a configuration save) to end.
  virtual void Stop() = 0;
};

// Events the start-up reports to the service while it runs.
struct StartEvents {
  // The start line has been logged.
  std::function<void(std::string_view line)> started;
  // The control port listens; `line` is the listening line as logged.
  std::function<void(std::string_view line)> listening;
};
using Starter = std::function<std::unique_ptr<Hosted>(StartEvents events)>;

enum class State { kStartPending, kRunning, kStopPending, kStopped };

// Event log entries, by their kind; the numbers are the message identifiers
// of the program's message resource.
enum class Event : std::uint32_t { kStarted = 1, kListening = 2, kFatal = 3 };

struct Hooks {
  // Tells the service manager the state; `exit_code` is the service's own
  // exit code, meaningful with kStopped (0 after an orderly stop).
  std::function<void(State state, std::uint32_t exit_code)> report;
  // Writes one entry to the system's event log.
  std::function<void(Event event, std::string_view text)> event;
  // Ends the process at once after telling the manager it stopped; used
  // when an orderly stop overruns its limit.
  std::function<void()> end_process;
};

// The service's exit code when the control API could not be served.
inline constexpr std::uint32_t kServeFailed = 1;

class ServiceRun {
 public:
  ServiceRun(Starter start, Hooks hooks, std::chrono::milliseconds stop_limit);
  ~ServiceRun();
  ServiceRun(const ServiceRun&) = delete;
  ServiceRun& operator=(const ServiceRun&) = delete;

  // Starts, serves and stops, on the service's own thread; returns the exit
  // code reported with kStopped.
  std::uint32_t Run();
  // Asks for an orderly stop; returns at once. From any thread, any number of
  // times; after `stop_limit` without the stop done, end_process is called.
  void RequestStop();

 private:
  void WatchStop();
  // Marks the run finished, so that no stop watch starts, and ends the one
  // that did.
  void Finish();

  const Starter start_;
  const Hooks hooks_;
  const std::chrono::milliseconds stop_limit_;

  base::Mutex mu_;
  base::CondVar finished_changed_;
  Hosted* hosted_ CORBASTRINE_GUARDED_BY(mu_) = nullptr;  // while it may be serving
  bool stop_requested_ CORBASTRINE_GUARDED_BY(mu_) = false;
  bool finished_ CORBASTRINE_GUARDED_BY(mu_) = false;
  // Started by the first RequestStop, joined by Run or the destructor.
  std::thread stop_watch_ CORBASTRINE_GUARDED_BY(mu_);
};

}  // namespace corbastrine::service
