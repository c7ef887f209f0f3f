#include "internal/worker/runner.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "internal/platform/system/random.h"
#include "internal/timefmt/timestamp.h"

namespace corbastrine::worker {

std::unique_ptr<Runner> Runner::New(std::string cfg_path, State& state, RunnerOptions options) {
  return std::unique_ptr<Runner>(new Runner(std::move(cfg_path), state, std::move(options)));
}

Runner::Runner(std::string cfg_path, State& state, RunnerOptions options)
    : cfg_path_(std::move(cfg_path)),
      state_(state),
      options_(std::move(options)),
      client_(options_.client ? options_.client : httpclient::NewHTTPClient()) {}

Runner::~Runner() {
  Stop();
  std::thread thread;
  {
    const base::MutexLock lock(mu_);
    ending_ = true;
    thread = std::move(thread_);
  }
  wake_.SignalAll();
  // The exchange was aborted by Stop, so this waits only for it to unwind.
  if (thread.joinable()) thread.join();
}

base::Status Runner::Start() {
  const base::MutexLock lock(mu_);
  if (running_) return base::Ok();
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { RunLoops(); });
    } catch (const std::system_error& e) {
      return base::Fail(std::string("cannot start the poll loop: ") + e.what());
    }
  }
  // Before the runner shows as running, so that the last loop's time never
  // counts: the first exchange begins within the spacing, or once an aborted
  // one has unwound, which its own time limit bounds.
  SetProgressDue(std::chrono::steady_clock::now() + options_.min_spacing +
                 options_.request_timeout);
  running_ = true;
  ++generation_;
  stop_ = std::stop_source();  // fresh, not derived from the last one
  state_.StartedAt = timefmt::Now().unix_nanos;
  wake_.SignalAll();
  return base::Ok();
}

void Runner::Stop() {
  std::optional<Exchange> canceled;
  {
    const base::MutexLock lock(mu_);
    if (!running_.exchange(false)) return;
    StopLocked(canceled);
  }
  // Told outside the lock, like the loop's exchanges.
  if (canceled) Tell(*canceled);
}

void Runner::StopLocked(std::optional<Exchange>& canceled) {
  ++generation_;
  // Wakes the loop's wait and aborts the exchange in flight. What runs here
  // on the stop's behalf only wakes the loop's thread, so it is quick, and
  // nothing here waits for that thread: Stop is called on the control API's
  // threads, which must never wait for an exchange.
  stop_.request_stop();
  wake_.SignalAll();
  ended_.SignalAll();
  if (canceled_) {
    const timefmt::Timestamp now = timefmt::Now();
    state_.LastPoll.Store(now);
    state_.LastErr.Store(*std::exchange(canceled_, std::nullopt));
    canceled = Exchange{.when = now,
                        .outcome = Outcome::kCanceled,
                        .duration = std::chrono::steady_clock::now() - call_began_};
  }
  state_.Online = false;
  state_.NextPollAt.Store(NextPoll{});
}

void Runner::Tell(const Exchange& exchange) {
  {
    const base::MutexLock lock(mu_);
    told_ = exchange;
  }
  if (options_.on_exchange) options_.on_exchange(exchange);
}

void Runner::BeginExchange() {
  const base::MutexLock lock(mu_);
  ++exchanges_begun_;
  poll_now_ = false;
  told_.reset();
}

void Runner::EndExchange(std::uint64_t generation) {
  const base::MutexLock lock(mu_);
  ++exchanges_ended_;
  // An exchange of a start that has ended (its Stop told it) is no answer.
  if (generation == generation_ && told_) {
    checked_ = Checked{.exchange = *told_, .said = state_.LastErr.Load()};
    checked_count_ = exchanges_ended_;
  }
  told_.reset();
  ended_.SignalAll();
}

CheckedPoll Runner::CheckedAnswer() const {
  return {.exchange = checked_->exchange, .said = checked_->said ? *checked_->said : std::string()};
}

base::Result<CheckedPoll> Runner::PollNow(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const base::MutexLock lock(mu_);
  if (!running_) return base::Fail("polling is stopped");
  const std::uint64_t generation = generation_;
  // The one under way answers; none: the next, asked for now.
  const bool under_way = exchanges_begun_ > exchanges_ended_;
  const std::uint64_t wanted = under_way ? exchanges_begun_ : exchanges_begun_ + 1;
  // A check never cuts short a wait the job service asked for.
  if (!under_way) {
    if (const auto next = state_.NextPollAt.Load();
        next && next->asked_by_service && next->unix_nanos > timefmt::Now().unix_nanos) {
      return base::Fail("the job service asked the node to wait until " +
                        timefmt::FormatUTCSeconds(next->unix_nanos) + "; no poll is made before");
    }
  }
  if (!under_way) {
    poll_now_ = true;
    wake_.SignalAll();
  }
  for (;;) {
    if (generation_ != generation || ending_) return base::Fail("polling was stopped meanwhile");
    if (checked_ && checked_count_ >= wanted) return CheckedAnswer();
    if (exchanges_ended_ >= wanted) return base::Fail("polling was stopped meanwhile");
    if (!ended_.WaitUntil(mu_, deadline) && std::chrono::steady_clock::now() >= deadline) {
      if (checked_ && checked_count_ >= wanted) return CheckedAnswer();
      return base::Fail("no exchange ended within " + std::to_string(limit.count() / 1000) + " s");
    }
  }
}

bool Runner::WaitForTurn(std::uint64_t generation, std::chrono::steady_clock::time_point when) {
  const base::MutexLock lock(mu_);
  for (;;) {
    if (generation_ != generation || ending_) return false;
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (now >= when) return true;
    std::chrono::steady_clock::time_point until = when;
    if (poll_now_) {
      const std::chrono::steady_clock::time_point soonest = *last_exchange_ + options_.min_spacing;
      if (now >= soonest) return true;
      until = std::min(until, soonest);
    }
    (void)wake_.WaitUntil(mu_, until);
  }
}

std::optional<std::chrono::steady_clock::time_point> Runner::ProgressDue() const {
  if (!running_.load()) return std::nullopt;
  using Clock = std::chrono::steady_clock;
  return Clock::time_point(Clock::duration(progress_due_.load()));
}

void Runner::SetProgressDue(std::chrono::steady_clock::time_point due) {
  progress_due_.store(due.time_since_epoch().count());
}

bool Runner::Record(std::uint64_t generation, const std::function<void()>& write) {
  const base::MutexLock lock(mu_);
  if (generation != generation_) return false;
  write();
  return true;
}

void Runner::RunLoops() {
  base::MutexLock lock(mu_);
  for (;;) {
    while (!ending_ && !running_) wake_.Wait(mu_);
    if (ending_) return;
    const std::uint64_t generation = generation_;
    const std::stop_token stop = stop_.get_token();
    lock.Unlock();
    loop(generation, stop);
    lock.Lock();
  }
}

bool Runner::WaitUntil(std::uint64_t generation, std::chrono::steady_clock::time_point when) {
  const base::MutexLock lock(mu_);
  const auto current = [&] {
    mu_.AssertHeld();
    return generation_ == generation && !ending_;
  };
  while (current() && wake_.WaitUntil(mu_, when)) {
  }
  return current();
}

void Runner::PublishNextPoll(std::uint64_t generation, std::chrono::steady_clock::time_point when,
                             bool asked_by_service) {
  const timefmt::Timestamp now = timefmt::Now();
  const auto ahead =
      std::chrono::duration_cast<std::chrono::nanoseconds>(when - std::chrono::steady_clock::now());
  (void)Record(generation, [&] {
    state_.NextPollAt.Store(NextPoll{.unix_nanos = now.unix_nanos + ahead.count(),
                                     .asked_by_service = asked_by_service});
  });
}

std::chrono::nanoseconds Runner::RandomShare() const {
  const std::chrono::nanoseconds period = options_.period;
  if (period.count() <= 0) return {};
  if (options_.random_share) return options_.random_share(period);
  std::array<unsigned char, 8> bytes{};
  // Without the system's generator the nodes still obey the wait; they
  // only lose the spread.
  if (!platform::FillRandom(bytes)) return {};
  std::uint64_t value = 0;
  std::memcpy(&value, bytes.data(), bytes.size());
  return std::chrono::nanoseconds(
      static_cast<std::int64_t>(value % static_cast<std::uint64_t>(period.count())));
}

void Runner::loop(std::uint64_t generation, std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  // After any write of the loop before it on this thread.
  SetProgressDue(Clock::now() + options_.min_spacing + options_.request_timeout);
  if (last_exchange_ && !WaitUntil(generation, *last_exchange_ + options_.min_spacing)) return;

  // The ticker: ticks fall every period after the loop starts; one that
  // falls due during an exchange is taken at once after it, and any further
  // ones missed meanwhile are dropped.
  Clock::time_point next_tick = Clock::now() + options_.period;
  for (;;) {
    last_exchange_ = Clock::now();
    SetProgressDue(*last_exchange_ + options_.request_timeout);
    BeginExchange();
    (void)pollOnce(stop, generation);  // every outcome is already in the State
    // A wait the service asked for replaces the tick; the period then goes
    // on from the exchange after it. Published before the exchange counts as
    // ended, so that a check that asks for a poll sees the wait.
    if (asked_wait_) next_tick = Clock::now() + *asked_wait_ + RandomShare();
    PublishNextPoll(generation, next_tick, asked_wait_.has_value());
    EndExchange(generation);
    // A stopped loop leaves the due time to the next start's.
    if (!stop.stop_requested()) SetProgressDue(next_tick);
    if (options_.after_exchange) options_.after_exchange();

    if (!WaitForTurn(generation, next_tick)) return;
    const Clock::time_point now = Clock::now();
    while (next_tick <= now) next_tick += options_.period;
  }
}

}  // namespace corbastrine::worker
