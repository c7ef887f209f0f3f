// The poll loop's life: starting, ticking, stopping. Waits are on the
// runner's after-exchange callback and the service's requests, never on time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "tests/support/exchange_count.h"
#include "tests/worker/poll_fixture.h"

namespace corbastrine::worker {
namespace {

using test_support::Reply;
using ::testing::StartsWith;

class RunnerTest : public PollTest {
 protected:
  std::unique_ptr<Runner> NewCountedRunner(std::chrono::milliseconds period) {
    RunnerOptions options;
    options.period = period;
    options.min_spacing = std::chrono::milliseconds(0);
    options.after_exchange = exchanges_.Callback();
    return NewRunner(std::move(options));
  }

  // A runner whose exchanges go to `client` instead of the job service.
  std::unique_ptr<Runner> NewRunnerOn(std::shared_ptr<httpclient::HTTPClient> client,
                                      std::chrono::milliseconds min_spacing) {
    RunnerOptions options;
    options.client = std::move(client);
    options.period = std::chrono::hours(1);
    options.min_spacing = min_spacing;
    options.after_exchange = exchanges_.Callback();
    options.jobs_dir = jobs_dir_;
    return Runner::New(cfg_path_, state_, std::move(options));
  }

  test_support::ExchangeCount exchanges_;
};

TEST_F(RunnerTest, PollsAtOnceAndThenEveryPeriod) {
  SaveConfig();
  service_.RespondAlways(Reply::JSON(R"({"jobId":"j-1"})"));
  auto runner = NewCountedRunner(std::chrono::milliseconds(200));
  EXPECT_EQ(state_.StartedAt, timefmt::kZeroTime);

  ASSERT_TRUE(runner->Start());
  EXPECT_TRUE(runner->IsRunning());
  EXPECT_NE(state_.StartedAt, timefmt::kZeroTime);
  ASSERT_TRUE(exchanges_.WaitFor(2));
  EXPECT_TRUE(state_.Online);
  EXPECT_EQ(ValueOr<std::string>(state_.LastJobID, ""), "j-1");

  runner->Stop();
  EXPECT_FALSE(runner->IsRunning());
  EXPECT_FALSE(state_.Online);
  EXPECT_GE(service_.Requests().size(), 2u);
}

TEST_F(RunnerTest, TheFirstExchangeDoesNotWaitForATick) {
  SaveConfig();
  auto runner = NewCountedRunner(std::chrono::hours(1));
  ASSERT_TRUE(runner->Start());
  ASSERT_TRUE(exchanges_.WaitFor(1));
  runner->Stop();
  EXPECT_EQ(exchanges_.Count(), 1);
}

TEST_F(RunnerTest, StartingTwiceKeepsOneLoop) {
  SaveConfig();
  auto runner = NewCountedRunner(std::chrono::hours(1));
  ASSERT_TRUE(runner->Start());
  ASSERT_TRUE(exchanges_.WaitFor(1));
  const std::int64_t started_at = state_.StartedAt;

  ASSERT_TRUE(runner->Start());
  EXPECT_EQ(state_.StartedAt, started_at);
  runner->Stop();
  // A second loop would have made its own first exchange before ending.
  EXPECT_EQ(exchanges_.Count(), 1);
  EXPECT_EQ(service_.Requests().size(), 1u);
}

TEST_F(RunnerTest, StoppingAStoppedRunnerChangesNothing) {
  SaveConfig();
  auto runner = NewCountedRunner(std::chrono::hours(1));
  state_.Online = true;
  runner->Stop();
  EXPECT_TRUE(state_.Online);

  ASSERT_TRUE(runner->Start());
  ASSERT_TRUE(exchanges_.WaitFor(1));
  runner->Stop();
  state_.Online = true;
  runner->Stop();
  EXPECT_TRUE(state_.Online);
  EXPECT_FALSE(runner->IsRunning());
}

// The exchange waits on a service that never answers, with the full 20 s
// limit: only the stop can end it this early, and only the stop says
// "context canceled".
TEST_F(RunnerTest, StopAbortsTheExchangeInFlight) {
  cfg_.API.BaseURL = SecureURL();
  SaveConfig();
  Reply silent;
  silent.mode = Reply::Mode::kNeverAnswer;
  service_.RespondAlways(silent);
  std::mutex told_mu;
  std::vector<Outcome> told;
  RunnerOptions options;
  options.period = std::chrono::hours(1);
  options.min_spacing = std::chrono::milliseconds(0);
  options.after_exchange = exchanges_.Callback();
  options.on_exchange = [&](const Exchange& e) {
    const std::lock_guard lock(told_mu);
    told.push_back(e.outcome);
  };
  auto runner = NewRunner(std::move(options));

  for (int cycle = 1; cycle <= 2; ++cycle) {
    SCOPED_TRACE(cycle);
    const std::int64_t before = state_.StartedAt;
    ASSERT_TRUE(runner->Start());
    EXPECT_NE(state_.StartedAt, before);
    ASSERT_TRUE(service_.WaitForRequests(cycle));
    runner->Stop();
    EXPECT_EQ(
        ValueOr<std::string>(state_.LastErr, ""),
        "http: Get \"" + SecureURL() + "/worker/next?nodeId=alpha&mode=cpu\": context canceled");
    EXPECT_FALSE(state_.Online);
    ASSERT_TRUE(exchanges_.WaitFor(cycle));
    // Told once, as cancelled, by the stop; the aborted call tells nothing.
    const std::lock_guard lock(told_mu);
    EXPECT_EQ(told, std::vector<Outcome>(cycle, Outcome::kCanceled));
  }
}

TEST_F(RunnerTest, DestroyingARunningRunnerEndsItsLoop) {
  SaveConfig();
  Reply silent;
  silent.mode = Reply::Mode::kNeverAnswer;
  service_.RespondAlways(silent);
  auto runner = NewCountedRunner(std::chrono::hours(1));
  ASSERT_TRUE(runner->Start());
  ASSERT_TRUE(service_.WaitForRequests(1));
  runner.reset();
  EXPECT_EQ(exchanges_.Count(), 1);
  EXPECT_THAT(ValueOr<std::string>(state_.LastErr, ""), StartsWith("http: "));
}

// A job-service client whose calls wait until the test lets them go, deaf to
// their stop: an exchange stuck where no cancellation reaches it.
class HeldClient : public httpclient::HTTPClient {
 public:
  base::Result<httpclient::HTTPResponse> Get(const httpclient::HTTPRequest& request,
                                             std::stop_token stop) override {
    if (stop.stop_requested()) return base::Fail("Get \"" + request.url + "\": context canceled");
    std::unique_lock lock(mu_);
    begun_.push_back(std::chrono::steady_clock::now());
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ >= begun_.size(); });
    return httpclient::HTTPResponse{.status = statuses_.at(begun_.size() - 1), .body = ""};
  }
  // Waits until `n` calls have begun.
  void WaitForCalls(std::size_t n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return begun_.size() >= n; });
  }
  // Lets one more call return; call i answers statuses[i].
  void ReleaseOne() {
    {
      std::lock_guard lock(mu_);
      ++released_;
    }
    changed_.notify_all();
  }
  std::vector<std::chrono::steady_clock::time_point> Begun() {
    std::lock_guard lock(mu_);
    return begun_;
  }

  std::vector<int> statuses_;

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::chrono::steady_clock::time_point> begun_;
  std::size_t released_ = 0;
};

// Stop runs on the control API's threads, so it must never wait for the
// exchange. Were it to, this test would hang: the exchange only returns once
// Stop has.
TEST_F(RunnerTest, StopReturnsAtOnceAndTheStoppedExchangeWritesNothingAfter) {
  SaveConfig();
  auto client = std::make_shared<HeldClient>();
  client->statuses_ = {204, 503};
  auto runner = NewRunnerOn(client, std::chrono::milliseconds(0));

  ASSERT_TRUE(runner->Start());
  client->WaitForCalls(1);
  runner->Stop();
  // Recorded by the stop, as the exchange would record its cancellation.
  EXPECT_FALSE(state_.Online);
  EXPECT_EQ(ValueOr<std::string>(state_.LastErr, ""),
            "http: Get \"" + service_.HTTPURL() +
                "/worker/next?nodeId=alpha&mode=cpu\": context canceled");
  EXPECT_NE(state_.LastPoll.Load(), nullptr);

  // Started again while the stopped exchange still hangs: the new loop waits
  // its turn on the one thread, and the old exchange's 204 lands nowhere.
  ASSERT_TRUE(runner->Start());
  client->ReleaseOne();
  ASSERT_TRUE(exchanges_.WaitFor(1));
  EXPECT_FALSE(state_.Online);
  EXPECT_EQ(state_.LastHTTP.Load(), nullptr);

  client->WaitForCalls(2);
  client->ReleaseOne();
  ASSERT_TRUE(exchanges_.WaitFor(2));
  EXPECT_EQ(ValueOr<int>(state_.LastHTTP, 0), 503);
  EXPECT_TRUE(state_.Online);
}

// Lower bounds only: a slow machine can only make the gap longer.
TEST_F(RunnerTest, AStartDoesNotBeginAnExchangeSoonerThanTheSpacingAfterTheLast) {
  SaveConfig();
  auto client = std::make_shared<HeldClient>();
  client->statuses_ = {204, 204};
  auto runner = NewRunnerOn(client, std::chrono::milliseconds(300));

  ASSERT_TRUE(runner->Start());
  client->ReleaseOne();
  ASSERT_TRUE(exchanges_.WaitFor(1));
  runner->Stop();
  ASSERT_TRUE(runner->Start());
  client->ReleaseOne();
  ASSERT_TRUE(exchanges_.WaitFor(2));
  const auto begun = client->Begun();
  ASSERT_EQ(begun.size(), 2u);
  // The spacing counts from the start of the exchange, which reads the
  // configuration before it calls the client; the first exchange's read (a
  // cold file) may take longer than the second's, so the calls themselves
  // may stand a little closer together.
  EXPECT_GE(begun[1] - begun[0], std::chrono::milliseconds(250));
}

}  // namespace
}  // namespace corbastrine::worker

namespace corbastrine::worker {
namespace {

// What the watchdog reads: when the loop must next go on. It is the end of
// the exchange's limit while one runs, the next tick while the loop waits,
// and nothing once stopped.
TEST_F(RunnerTest, ProgressIsDueByTheExchangeLimitThenByTheNextTick) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::hours;
  using std::chrono::minutes;
  using std::chrono::seconds;
  SaveConfig();
  Reply silent;
  silent.mode = Reply::Mode::kNeverAnswer;
  service_.RespondAlways(silent);
  RunnerOptions options;
  options.period = hours(3);
  // Ends the exchange with the silent service (a stop would not, under wine).
  options.request_timeout = seconds(3);
  options.after_exchange = exchanges_.Callback();
  auto runner = NewRunner(std::move(options));
  EXPECT_EQ(runner->ProgressDue(), std::nullopt);

  ASSERT_TRUE(runner->Start());
  ASSERT_TRUE(service_.WaitForRequests(1));
  std::optional<Clock::time_point> due = runner->ProgressDue();
  ASSERT_TRUE(due.has_value());
  EXPECT_LE(*due, Clock::now() + seconds(3));
  EXPECT_GT(*due, Clock::now() - seconds(1));

  ASSERT_TRUE(exchanges_.WaitFor(1));
  due = runner->ProgressDue();
  ASSERT_TRUE(due.has_value());
  EXPECT_GT(*due, Clock::now() + hours(2) + minutes(59));

  runner->Stop();
  EXPECT_EQ(runner->ProgressDue(), std::nullopt);
}

}  // namespace
}  // namespace corbastrine::worker

namespace corbastrine::worker {
namespace {

// A job-service client that answers at once from a script: call i gets
// replies[i] (the last one again past the end), and the time it began.
class ScriptedClient : public httpclient::HTTPClient {
 public:
  explicit ScriptedClient(std::vector<httpclient::HTTPResponse> replies)
      : replies_(std::move(replies)) {}
  base::Result<httpclient::HTTPResponse> Get(const httpclient::HTTPRequest& /*request*/,
                                             std::stop_token /*stop*/) override {
    const std::lock_guard lock(mu_);
    begun_.push_back(std::chrono::steady_clock::now());
    return replies_.at(std::min(begun_.size(), replies_.size()) - 1);
  }
  std::vector<std::chrono::steady_clock::time_point> Begun() {
    const std::lock_guard lock(mu_);
    return begun_;
  }
  void Forget() override { ++forgotten_; }
  // Calls of Forget; read once the runner has stopped.
  int forgotten_ = 0;

 private:
  std::mutex mu_;
  const std::vector<httpclient::HTTPResponse> replies_;
  std::vector<std::chrono::steady_clock::time_point> begun_;
};

httpclient::HTTPResponse Busy(int status, std::string retry_after) {
  return {.status = status, .body = "busy", .retry_after = std::move(retry_after)};
}

std::int64_t UnixNanosNow() { return timefmt::Now().unix_nanos; }

// An hour's wait: only a stop ends it, at once, and a start polls at once
// rather than finishing the wait.
TEST_F(RunnerTest, AWaitTheServiceAskedForEndsAtAStopAndAStartPollsAtOnce) {
  using std::chrono::seconds;
  SaveConfig();
  auto client = std::make_shared<ScriptedClient>(
      std::vector<httpclient::HTTPResponse>{Busy(503, "3600"), {.status = 204, .body = ""}});
  RunnerOptions options;
  options.client = client;
  options.period = seconds(10);
  options.min_spacing = std::chrono::milliseconds(0);
  options.random_share = [](std::chrono::nanoseconds) { return seconds(7); };
  options.after_exchange = exchanges_.Callback();
  options.jobs_dir = jobs_dir_;
  auto runner = Runner::New(cfg_path_, state_, std::move(options));

  const std::int64_t before = UnixNanosNow();
  ASSERT_TRUE(runner->Start());
  ASSERT_TRUE(exchanges_.WaitFor(1));
  const auto next = state_.NextPollAt.Load();
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(next->asked_by_service);
  // The hour and the random share, from the exchange's end.
  EXPECT_GE(next->unix_nanos, before + 3607'000'000'000);
  EXPECT_LE(next->unix_nanos, UnixNanosNow() + 3607'000'000'000);
  const auto due = runner->ProgressDue();
  ASSERT_TRUE(due.has_value());
  EXPECT_GT(*due, std::chrono::steady_clock::now() + std::chrono::minutes(59));

  runner->Stop();
  EXPECT_EQ(state_.NextPollAt.Load()->unix_nanos, 0);
  ASSERT_TRUE(runner->Start());
  ASSERT_TRUE(exchanges_.WaitFor(2));
  runner->Stop();
  EXPECT_EQ(ValueOr<int>(state_.LastHTTP, 0), 204);
  EXPECT_EQ(client->Begun().size(), 2u);
}

// Waits of a second, as a short period lets a test see them through. Lower
// bounds only: a slow machine can only make the gaps longer.
TEST_F(RunnerTest, AfterAWaitTheServiceAskedForThePeriodGoesOnFromThere) {
  using std::chrono::milliseconds;
  SaveConfig();
  auto client = std::make_shared<ScriptedClient>(std::vector<httpclient::HTTPResponse>{
      Busy(429, "1"), {.status = 204, .body = ""}, Busy(500, "1"), {.status = 204, .body = ""}});
  std::mutex seen_mu;
  std::vector<NextPoll> seen;
  RunnerOptions options;
  options.client = client;
  options.period = milliseconds(200);
  options.min_spacing = milliseconds(0);
  options.random_share = [](std::chrono::nanoseconds period) { return period / 2; };
  options.after_exchange = [&, count = exchanges_.Callback()] {
    {
      const std::lock_guard lock(seen_mu);
      seen.push_back(*state_.NextPollAt.Load());
    }
    count();
  };
  options.jobs_dir = jobs_dir_;
  auto runner = Runner::New(cfg_path_, state_, std::move(options));

  ASSERT_TRUE(runner->Start());
  ASSERT_TRUE(exchanges_.WaitFor(4));
  runner->Stop();
  const auto begun = client->Begun();
  ASSERT_GE(begun.size(), 4u);
  // 429 with Retry-After: 1 s and half a period.
  EXPECT_GE(begun[1] - begun[0], milliseconds(1100));
  const std::lock_guard lock(seen_mu);
  ASSERT_GE(seen.size(), 4u);
  EXPECT_TRUE(seen[0].asked_by_service);
  EXPECT_FALSE(seen[1].asked_by_service);
  // A 500's Retry-After asks for nothing.
  EXPECT_FALSE(seen[2].asked_by_service);
  // The tick after the wait is one period after the wait's end, not on the
  // grid of ticks from before it (which the half-period share puts half a
  // period sooner). A little room for reading the two clocks apart.
  EXPECT_GE(seen[1].unix_nanos - seen[0].unix_nanos, 190'000'000);
}

}  // namespace
}  // namespace corbastrine::worker

namespace corbastrine::worker {
namespace {

// Connections and TLS sessions are never taken from one job service to
// another: the client forgets them when the base URL names another server,
// and only then.
TEST_F(RunnerTest, ANewBaseURLMakesTheClientForgetItsConnections) {
  SaveConfig();
  auto client = std::make_shared<ScriptedClient>(
      std::vector<httpclient::HTTPResponse>{{.status = 204, .body = ""}});
  auto runner = NewRunnerOn(client, std::chrono::milliseconds(0));
  const auto exchange = [&](int n) {
    ASSERT_TRUE(runner->Start());
    ASSERT_TRUE(exchanges_.WaitFor(n));
    runner->Stop();
  };
  exchange(1);
  // The same service under another path is the same service.
  cfg_.API.BaseURL = service_.HTTPURL() + "/api";
  SaveConfig();
  exchange(2);
  EXPECT_EQ(client->forgotten_, 0);
  cfg_.API.BaseURL = "https://jobs.test/api";
  SaveConfig();
  exchange(3);
  EXPECT_EQ(client->forgotten_, 1);
  exchange(4);
  EXPECT_EQ(client->forgotten_, 1);
}

}  // namespace
}  // namespace corbastrine::worker
