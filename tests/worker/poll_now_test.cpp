// Runner::PollNow, the connection check's real poll: one ordinary exchange
// made at once and recorded like any other, or none while stopped.
#include <gtest/gtest.h>

#include "tests/support/exchange_count.h"
#include "tests/worker/poll_fixture.h"

namespace corbastrine::worker {
namespace {

using test_support::Reply;

class PollNowTest : public PollTest {
 protected:
  std::unique_ptr<Runner> NewSlowRunner() {
    RunnerOptions options;
    options.period = std::chrono::hours(1);  // no tick comes during a test
    options.min_spacing = std::chrono::milliseconds(0);
    options.after_exchange = exchanges_.Callback();
    options.on_exchange = [this](const Exchange& e) { told_.push_back(e.outcome); };
    return NewRunner(std::move(options));
  }

  test_support::ExchangeCount exchanges_;
  std::vector<Outcome> told_;  // on the loop's thread; read once it has ended an exchange
};

TEST_F(PollNowTest, MakesOneOrdinaryExchangeAtOnceAndGivesItsOutcome) {
  SaveConfig();
  auto runner = NewSlowRunner();
  ASSERT_TRUE(runner->Start());
  ASSERT_TRUE(exchanges_.WaitFor(1));  // the start's own

  service_.RespondAlways(Reply::JSON(R"({"jobId":"j-2"})"));
  const base::Result<CheckedPoll> job = runner->PollNow(std::chrono::seconds(10));
  ASSERT_TRUE(job) << job.error().message;
  EXPECT_EQ(job->exchange.outcome, Outcome::kJob);
  EXPECT_EQ(job->exchange.job_id, "j-2");
  EXPECT_EQ(job->said, "");
  EXPECT_EQ(ValueOr<std::string>(state_.LastJobID, ""), "j-2");

  service_.RespondAlways(
      Reply{.status = 503, .headers = {{"Date", "Tue, 15 Dec 2026 07:16:20 GMT"}}, .body = "busy"});
  const base::Result<CheckedPoll> failed = runner->PollNow(std::chrono::seconds(10));
  ASSERT_TRUE(failed) << failed.error().message;
  EXPECT_EQ(failed->exchange.outcome, Outcome::kHTTPError);
  EXPECT_EQ(failed->exchange.date, "Tue, 15 Dec 2026 07:16:20 GMT");
  EXPECT_EQ(failed->said, "http 503: busy");
  runner->Stop();

  // Each asked-for exchange is one request, told to the watchers like any.
  EXPECT_EQ(service_.Requests().size(), 3u);
  EXPECT_EQ(told_, (std::vector<Outcome>{Outcome::kNoJob, Outcome::kJob, Outcome::kHTTPError}));
}

TEST_F(PollNowTest, WhileStoppedNoExchangeIsMade) {
  SaveConfig();
  auto runner = NewSlowRunner();
  const base::Result<CheckedPoll> stopped = runner->PollNow(std::chrono::seconds(10));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "polling is stopped");

  ASSERT_TRUE(runner->Start());
  ASSERT_TRUE(exchanges_.WaitFor(1));
  runner->Stop();
  EXPECT_FALSE(runner->PollNow(std::chrono::seconds(10)));
  EXPECT_EQ(service_.Requests().size(), 1u);
}

}  // namespace
}  // namespace corbastrine::worker
