// The poll loop's life: starting, ticking, stopping. Waits are on the
// runner's after-exchange callback and the service's requests, never on time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "internal/platform/files/files.h"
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
    const std::size_t call = begun_.size() - 1;
    return httpclient::HTTPResponse{.status = statuses_.at(call),
                                    .body = call < bodies_.size() ? bodies_[call] : ""};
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
  std::vector<std::string> bodies_;  // "" past its end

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

// A job whose reply comes once a stop has recorded the exchange as
// cancelled is that cancellation everywhere: the State, what is told, and
// last_job.txt; the job of the exchange before stays the last one.
TEST_F(RunnerTest, AJobThatComesAfterTheStopIsTheCancellationEverywhere) {
  SaveConfig();
  auto client = std::make_shared<HeldClient>();
  client->statuses_ = {200, 200};
  client->bodies_ = {R"({"jobId":"j-1"})", R"({"jobId":"j-2"})"};
  std::mutex told_mu;
  std::vector<Outcome> told;
  RunnerOptions options;
  options.client = client;
  options.period = std::chrono::milliseconds(1);
  options.min_spacing = std::chrono::milliseconds(0);
  options.after_exchange = exchanges_.Callback();
  options.on_exchange = [&](const Exchange& e) {
    const std::lock_guard lock(told_mu);
    told.push_back(e.outcome);
  };
  options.jobs_dir = jobs_dir_;
  auto runner = Runner::New(cfg_path_, state_, std::move(options));

  ASSERT_TRUE(runner->Start());
  client->ReleaseOne();
  ASSERT_TRUE(exchanges_.WaitFor(1));
  client->WaitForCalls(2);
  runner->Stop();
  client->ReleaseOne();
  ASSERT_TRUE(exchanges_.WaitFor(2));

  EXPECT_EQ(ValueOr<std::string>(state_.LastJobID, ""), "j-1");
  EXPECT_THAT(ValueOr<std::string>(state_.LastErr, ""), ::testing::EndsWith("context canceled"));
  EXPECT_FALSE(state_.Online);
  EXPECT_EQ(platform::ReadFileTail(jobs_dir_ + "/last_job.txt", 100), "j-1\n");
  const std::lock_guard lock(told_mu);
  EXPECT_EQ(told, (std::vector<Outcome>{Outcome::kJob, Outcome::kCanceled}));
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
