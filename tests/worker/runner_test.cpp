// The poll loop's life: starting, ticking, stopping. Waits are on the
// runner's after-exchange callback and the service's requests, never on time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "tests/support/exchange_count.h"
#include "tests/worker/poll_fixture.h"

namespace corbastrine::worker {
namespace {

using testing::Reply;
using ::testing::StartsWith;

class RunnerTest : public PollTest {
 protected:
  std::unique_ptr<Runner> NewCountedRunner(std::chrono::milliseconds period) {
    RunnerOptions options;
    options.period = period;
    options.after_exchange = exchanges_.Callback();
    return NewRunner(std::move(options));
  }

  testing::ExchangeCount exchanges_;
};

TEST_F(RunnerTest, PollsAtOnceAndThenEveryPeriod) {
  SaveConfig();
  service_.RespondAlways(Reply::Json(R"({"jobId":"j-1"})"));
  auto runner = NewCountedRunner(std::chrono::milliseconds(200));
  EXPECT_EQ(state_.StartedAt, State::kNeverStarted);

  ASSERT_TRUE(runner->Start());
  EXPECT_TRUE(runner->IsRunning());
  EXPECT_NE(state_.StartedAt, State::kNeverStarted);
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
  cfg_.API.BaseURL = SecureUrl();
  SaveConfig();
  Reply silent;
  silent.mode = Reply::Mode::kNeverAnswer;
  service_.RespondAlways(silent);
  auto runner = NewCountedRunner(std::chrono::hours(1));

  for (int cycle = 1; cycle <= 2; ++cycle) {
    SCOPED_TRACE(cycle);
    const std::int64_t before = state_.StartedAt;
    ASSERT_TRUE(runner->Start());
    EXPECT_NE(state_.StartedAt, before);
    ASSERT_TRUE(service_.WaitForRequests(cycle));
    runner->Stop();
    EXPECT_EQ(exchanges_.Count(), cycle);
    EXPECT_EQ(
        ValueOr<std::string>(state_.LastErr, ""),
        "http: Get \"" + SecureUrl() + "/worker/next?nodeId=alpha&mode=cpu\": context canceled");
    EXPECT_FALSE(state_.Online);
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
