#include "internal/service/service_run.h"

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "internal/logging/logger.h"

namespace corbastrine::service {

ServiceRun::ServiceRun(Starter start, Hooks hooks, std::chrono::milliseconds stop_limit)
    : start_(std::move(start)), hooks_(std::move(hooks)), stop_limit_(stop_limit) {}

ServiceRun::~ServiceRun() { Finish(); }

void ServiceRun::Finish() {
  std::thread stop_watch;
  {
    const base::MutexLock lock(mu_);
    finished_ = true;
    stop_watch = std::move(stop_watch_);
  }
  finished_changed_.SignalAll();
  if (stop_watch.joinable()) stop_watch.join();
}

std::uint32_t ServiceRun::Run() {
  {
    const base::MutexLock lock(mu_);
    hooks_.report(State::kStartPending, 0);
  }
  StartEvents events{
      .started = [this](std::string_view line) { hooks_.event(Event::kStarted, line); },
      .listening =
          [this](std::string_view line) {
            hooks_.event(Event::kListening, line);
            const base::MutexLock lock(mu_);
            if (!stop_requested_) hooks_.report(State::kRunning, 0);
          },
  };
  // A stop asked for during start-up (the hardware probe can take seconds)
  // is acted on once the objects exist: the service then never serves.
  std::unique_ptr<Hosted> hosted = start_(std::move(events));
  bool serve = false;
  {
    const base::MutexLock lock(mu_);
    serve = !stop_requested_;
    if (serve) hosted_ = hosted.get();
  }
  base::Status served = base::Ok();
  if (serve) served = hosted->Serve();

  bool stopped_on_request = false;
  {
    const base::MutexLock lock(mu_);
    hosted_ = nullptr;
    stopped_on_request = stop_requested_;
  }
  std::uint32_t exit_code = 0;
  if (!served && !stopped_on_request) {
    // Serving failed on its own (the port is taken): the fatal entry, then a
    // stop with an exit code that the service manager's recovery acts on.
    // (Serve succeeds only after the Shutdown that a requested stop makes.)
    logging::Log(served.error().message);
    hooks_.event(Event::kFatal, served.error().message);
    exit_code = kServeFailed;
  }
  // Polling ends and a configuration save under way completes before the
  // manager hears that the service stopped.
  hosted->Stop();
  hosted.reset();

  Finish();
  hooks_.report(State::kStopped, exit_code);
  return exit_code;
}

void ServiceRun::RequestStop() {
  const base::MutexLock lock(mu_);
  if (stop_requested_ || finished_) return;
  stop_requested_ = true;
  hooks_.report(State::kStopPending, 0);
  if (hosted_ != nullptr) hosted_->Shutdown();
  try {
    stop_watch_ = std::thread([this] { WatchStop(); });
  } catch (const std::system_error&) {
    // No thread to spare: the stop goes on without its time limit.
  }
}

void ServiceRun::WatchStop() {
  const base::CondVar::Clock::time_point deadline = base::CondVar::Clock::now() + stop_limit_;
  base::MutexLock lock(mu_);
  while (!finished_) {
    if (!finished_changed_.WaitUntil(mu_, deadline)) break;
  }
  if (finished_) return;
  lock.Unlock();
  hooks_.end_process();
}

}  // namespace corbastrine::service
