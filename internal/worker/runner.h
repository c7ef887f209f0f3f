// The poll runner: while started, a loop on its own thread asks the job
// service for the next job at once and then every 10 seconds, and records
// each outcome in the shared State.
//
// Example:
//   worker::State state;
//   auto runner = worker::Runner::New(cfg_path, state);
//   (void)runner->Start();   // first exchange at once
//   runner->Stop();          // aborts an exchange in flight, returns at once
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "internal/base/error.h"
#include "internal/base/mutex.h"
#include "internal/httpclient/http_client.h"
#include "internal/worker/exchange.h"
#include "internal/worker/state.h"

namespace corbastrine::worker {

struct RunnerOptions {
  // Where the identifier of the last job received is written, as
  // "last_job.txt" (required).
  std::string jobs_dir;
  std::chrono::milliseconds period{10000};
  std::chrono::milliseconds request_timeout{20000};
  // The first exchange after a start never begins sooner than this after the
  // one before it began: a client that starts and stops the runner in a
  // tight loop cannot make the node hammer the job service, nor pile up name
  // lookups that were abandoned unfinished.
  std::chrono::milliseconds min_spacing{1000};
  // A random share of `period`, uniform in [0, period), added to a wait the
  // job service asks for so that nodes told the same time do not come back
  // together; the system's generator when null.
  std::function<std::chrono::nanoseconds(std::chrono::nanoseconds period)> random_share;
  // The job service's client; a new platform client when null.
  std::shared_ptr<httpclient::HTTPClient> client;
  // Called on the loop's thread after each exchange has recorded its
  // outcome (or, stopped meanwhile, recorded nothing); lets tests wait for
  // exchanges without sleeping.
  std::function<void()> after_exchange;
  // Called with each exchange as it is recorded in the State, and only
  // then: on the loop's thread, or on the thread that stops the runner for
  // an exchange it cancels. It must be quick and must not call the runner.
  std::function<void(const Exchange&)> on_exchange;
};

// An exchange asked for by PollNow, as it was recorded.
struct CheckedPoll {
  Exchange exchange;
  // What the State's LastErr says of it.
  std::string said;
};

class Runner {
 public:
  static std::unique_ptr<Runner> New(std::string cfg_path, State& state,
                                     RunnerOptions options = {});

  // Stops the loop and waits for its thread.
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Starts the loop unless it runs; records StartedAt. The first exchange
  // begins at once (see min_spacing). Fails only when the loop's thread
  // cannot be created.
  [[nodiscard]] base::Status Start();
  // Stops the loop unless it is stopped, and returns at once, whatever the
  // exchange in flight is doing: the exchange is aborted, and from here on
  // the stopped loop writes nothing to the State. An exchange that was
  // waiting for its response is recorded as cancelled, as it would record
  // itself ("http: " and the client's cancellation text, a new LastPoll);
  // one whose reply had come records that reply, as it would have (a stop
  // only makes the node offline). Online becomes false.
  void Stop();
  bool IsRunning() const { return running_.load(); }
  // Asks for the next exchange now and waits for its outcome, at most
  // `limit`. An exchange already under way is waited for instead of making a
  // second one; otherwise the loop makes one at once (no sooner than
  // min_spacing after the last), and its ticks keep their times. The exchange
  // is an ordinary one: recorded and told like any other, a job it brings is
  // the node's. Fails while polling is stopped (the operator's stop holds), on
  // a stop meanwhile, and at `limit`.
  [[nodiscard]] base::Result<CheckedPoll> PollNow(std::chrono::milliseconds limit)
      CORBASTRINE_EXCLUDES(mu_);
  // The time between exchanges (RunnerOptions::period).
  std::chrono::milliseconds period() const { return options_.period; }
  // The job service's client's TLS handshakes so far, full and resumed.
  httpclient::TLSHandshakes TLSHandshakes() const { return client_->Handshakes(); }
  // When the loop must next show that it goes on: the end of the time limit
  // of the exchange under way, or the next tick while it waits for one. None
  // while stopped. A loop well past it is hung.
  std::optional<std::chrono::steady_clock::time_point> ProgressDue() const;

 private:
  Runner(std::string cfg_path, State& state, RunnerOptions options);

  // The one thread, for the runner's whole life: runs a loop for each start.
  // A start while a stopped exchange still unwinds begins its loop once the
  // thread is free, so starts and stops never add threads.
  void RunLoops();
  // One start's loop, until `stop`.
  void loop(std::uint64_t generation, std::stop_token stop);
  [[nodiscard]] base::Status pollOnce(std::stop_token stop, std::uint64_t generation);
  void WriteLastJob(const std::string& job_id);
  // Tells options_.on_exchange, when set, and keeps the exchange for PollNow.
  void Tell(const Exchange& exchange) CORBASTRINE_EXCLUDES(mu_);
  // Waits until the tick at `when`, or until PollNow asks and min_spacing
  // allows; false, at once, when the start of `generation` has ended.
  bool WaitForTurn(std::uint64_t generation, std::chrono::steady_clock::time_point when)
      CORBASTRINE_EXCLUDES(mu_);
  // Book-keeping around each exchange of the loop, for PollNow.
  void BeginExchange() CORBASTRINE_EXCLUDES(mu_);
  void EndExchange(std::uint64_t generation) CORBASTRINE_EXCLUDES(mu_);
  // Waits until `when`; false, at once, when the start of `generation` has
  // ended (a Stop, a later Start, or the runner's end). Waits on wake_
  // rather than on the stop token, whose wait can miss a stop that comes
  // just as it begins.
  bool WaitUntil(std::uint64_t generation, std::chrono::steady_clock::time_point when)
      CORBASTRINE_EXCLUDES(mu_);
  void SetProgressDue(std::chrono::steady_clock::time_point due);
  // Shows when the exchange after the one of `generation` is due.
  void PublishNextPoll(std::uint64_t generation, std::chrono::steady_clock::time_point when,
                       bool asked_by_service) CORBASTRINE_EXCLUDES(mu_);
  std::chrono::nanoseconds RandomShare() const;
  // Stop's work once it holds the lock and knows the runner ran; gives the
  // exchange it cancelled, if any, to be told once the lock is released.
  void StopLocked(std::optional<Exchange>& canceled) CORBASTRINE_REQUIRES(mu_);
  // checked_ as PollNow answers it; checked_ must be set.
  CheckedPoll CheckedAnswer() const CORBASTRINE_REQUIRES(mu_);

  // Runs `write` (State writes of the exchange of `generation`) under mu_
  // unless the runner has been stopped or started again since; says whether
  // it ran. A `write` that touches what mu_ guards says so with
  // mu_.AssertHeld().
  bool Record(std::uint64_t generation, const std::function<void()>& write)
      CORBASTRINE_EXCLUDES(mu_);

  const std::string cfg_path_;
  State& state_;
  const RunnerOptions options_;
  std::shared_ptr<httpclient::HTTPClient> client_;

  // Guards what follows, and every State write of the loop, so that Start
  // and Stop never interleave and Stop's writes are the stopped loop's last.
  // Held only for moments: never across an exchange.
  base::Mutex mu_;
  base::CondVar wake_;  // running_, generation_ or ending_ changed
  std::atomic<bool> running_{false};
  bool ending_ CORBASTRINE_GUARDED_BY(mu_) = false;
  // Changes at every Start and every effective Stop: an exchange whose
  // generation is no longer current writes nothing.
  std::uint64_t generation_ CORBASTRINE_GUARDED_BY(mu_) = 0;
  // The current start's cancellation handle.
  std::stop_source stop_ CORBASTRINE_GUARDED_BY(mu_);
  // While an exchange waits for its response: what it records when it is
  // cancelled, for Stop to record in its place.
  std::optional<std::string> canceled_ CORBASTRINE_GUARDED_BY(mu_);
  // Meanwhile, when its call began.
  std::chrono::steady_clock::time_point call_began_ CORBASTRINE_GUARDED_BY(mu_);
  // PollNow's: asked for an exchange now; how many exchanges the loop began
  // and ended; the last one ended in a current start, with the count it
  // ended as, and the exchange told meanwhile.
  bool poll_now_ CORBASTRINE_GUARDED_BY(mu_) = false;
  std::uint64_t exchanges_begun_ CORBASTRINE_GUARDED_BY(mu_) = 0;
  std::uint64_t exchanges_ended_ CORBASTRINE_GUARDED_BY(mu_) = 0;
  // The last exchange ended and what LastErr said of it, shared with the
  // State rather than copied: an error line may be megabytes.
  struct Checked {
    Exchange exchange;
    std::shared_ptr<const std::string> said;
  };
  std::optional<Checked> checked_ CORBASTRINE_GUARDED_BY(mu_);
  std::uint64_t checked_count_ CORBASTRINE_GUARDED_BY(mu_) = 0;
  std::optional<Exchange> told_ CORBASTRINE_GUARDED_BY(mu_);
  base::CondVar ended_;  // exchanges_ended_ or generation_ changed
  // Made by the first Start, joined by the destructor.
  std::thread thread_ CORBASTRINE_GUARDED_BY(mu_);

  // The loop's thread's own.
  std::optional<std::chrono::steady_clock::time_point> last_exchange_;
  // The wait the latest exchange's reply asked for, if any.
  std::optional<std::chrono::seconds> asked_wait_;
  // Scheme and authority of the latest exchange's request.
  std::optional<std::string> origin_;
  // See ProgressDue; written by Start and by the loop's thread.
  std::atomic<std::chrono::steady_clock::rep> progress_due_{0};

  friend class RunnerTestPeer;
};

}  // namespace corbastrine::worker
