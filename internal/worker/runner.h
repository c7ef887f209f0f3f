// The poll runner: while started, a loop on its own thread asks the job
// service for the next job at once and then every 10 seconds, and records
// each outcome in the shared State.
//
// Example:
//   worker::State state;
//   auto runner = worker::Runner::New(cfg_path, state);
//   (void)runner->Start();   // first exchange at once
//   runner->Stop();          // aborts an exchange in flight
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "internal/base/error.h"
#include "internal/platform/http_client.h"
#include "internal/worker/state.h"

namespace corbastrine::worker {

struct RunnerOptions {
  // Where the identifier of the last job received is written, as
  // "last_job.txt".
  std::string jobs_dir = "/var/lib/velta/corbastrine/jobs";
  std::chrono::milliseconds period{10000};
  std::chrono::milliseconds request_timeout{20000};
  // The job service's client; a new platform client when null.
  std::shared_ptr<platform::HttpClient> client;
  // Called on the loop's thread after each exchange has recorded its
  // outcome; lets tests wait for exchanges without sleeping.
  std::function<void()> after_exchange;
};

class Runner {
 public:
  static std::unique_ptr<Runner> New(std::string cfgPath, State& state, RunnerOptions options = {});

  // Stops the loop and waits for its thread.
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Starts the loop unless it runs; records StartedAt. Never fails.
  base::Status Start();
  // Stops the loop unless it is stopped: an exchange in flight is aborted at
  // once, Online becomes false, and the loop's thread has ended on return.
  void Stop();
  bool IsRunning() const { return running_.load(); }
  // When the loop must next show that it goes on: the end of the time limit
  // of the exchange under way, or the next tick while it waits for one. None
  // while stopped. A loop well past it is hung.
  std::optional<std::chrono::steady_clock::time_point> ProgressDue() const;

 private:
  Runner(std::string cfgPath, State& state, RunnerOptions options);

  void loop(std::stop_token stop);
  base::Status pollOnce(std::stop_token stop);
  void writeLastJob(const std::string& job_id);
  void setProgressDue(std::chrono::steady_clock::time_point due);

  const std::string cfgPath_;
  State& state_;
  const RunnerOptions options_;
  std::shared_ptr<platform::HttpClient> client_;

  // Start and Stop never interleave.
  std::mutex lifecycle_;
  std::atomic<bool> running_{false};
  std::jthread thread_;  // its stop source is the loop's cancellation handle
  std::atomic<std::chrono::steady_clock::rep> progress_due_{0};

  friend class RunnerTestPeer;
};

}  // namespace corbastrine::worker
