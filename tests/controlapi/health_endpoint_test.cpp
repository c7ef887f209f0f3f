// /health's verdict as a table of the runner's situations, and the endpoint
// through the real agent and a job service on loopback.
#include "internal/controlapi/health_endpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/config/config_file.h"
#include "internal/text/shown_text.h"
#include "tests/controlapi/agent_fixture.h"
#include "tests/support/exchange_count.h"
#include "tests/support/job_service.h"

namespace corbastrine::controlapi {
namespace {

using test_support::AgentFixture;
using test_support::HTTPReply;
using worker::Outcome;
// The count outlives the runner, which the fixture ends after the test.
class HealthEndpointTest : public AgentFixture {
 protected:
  test_support::ExchangeCount exchanges_;
};

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kNow = 1767225600 * kSecond;

struct Last {
  Outcome outcome;
  int status;
  std::int64_t seconds_ago;
};

// Facts at kNow with a 10 s interval: started `started_ago` seconds ago
// (never when negative), the last success `success_ago` seconds ago (none
// when negative), and the last exchange.
HealthFacts Facts(bool running, int started_ago, int success_ago, std::optional<Last> last = {},
                  std::string last_error = "") {
  HealthFacts facts{
      .running = running,
      .started_at = started_ago < 0 ? timefmt::kZeroTime : kNow - started_ago * kSecond,
      .now = kNow,
      .period = std::chrono::seconds(10),
      .polls = {},
      .last_error = std::move(last_error)};
  if (success_ago >= 0) facts.polls.last_success = kNow - success_ago * kSecond;
  if (last) {
    facts.polls.last_outcome = last->outcome;
    facts.polls.last_status = last->status;
    facts.polls.last_when = kNow - last->seconds_ago * kSecond;
  }
  return facts;
}

// `facts` with a wait the service asked for that ends `ends_in` seconds
// from kNow (in the past when negative).
HealthFacts AskedWait(HealthFacts facts, int ends_in) {
  facts.asked_wait_until = kNow + ends_in * kSecond;
  return facts;
}

TEST(JudgeHealthTest, HealthyWhileSucceedingWithinThreeIntervalsOrStoppedOnPurpose) {
  const std::string long_error = "http: " + std::string(300, 'x');
  struct Case {
    const char* name;
    HealthFacts facts;
    bool healthy;
    std::string reason;
  };
  const Case cases[] = {
      {"stopped on purpose, long ago", Facts(false, 5000, 4000), true, "ok"},
      {"never started", Facts(false, -1, -1), false, "polling never started"},
      {"just started, nothing finished", Facts(true, 1, -1), true, "ok"},
      {"started 29 s ago, nothing succeeded",
       Facts(true, 29, -1, Last{Outcome::kHTTPError, 503, 9}), true, "ok"},
      {"succeeded 29 s ago", Facts(true, 900, 29, Last{Outcome::kHTTPError, 500, 9}), true, "ok"},
      {"a 503 for 47 s", Facts(true, 900, 47, Last{Outcome::kHTTPError, 503, 7}), false,
       "no successful exchange for 47 s: http 503"},
      {"exactly three intervals", Facts(true, 900, 30, Last{Outcome::kHTTPError, 503, 0}), false,
       "no successful exchange for 30 s: http 503"},
      {"no reply since the start",
       Facts(true, 31, -1, Last{Outcome::kTransportError, 0, 1},
             "http: Get \"http://127.0.0.1:1\": connection refused"),
       false,
       "no successful exchange for 31 s: http: Get \"http://127.0.0.1:1\": connection refused"},
      {"a URL shown without what follows its port",
       Facts(true, 40, -1, Last{Outcome::kTransportError, 0, 0},
             "http: Get \"https://u:***@jobs.test:8443/worker/next?nodeId=n-1&mode=cpu\": "
             "timed out after http://x/y"),
       false,
       "no successful exchange for 40 s: http: Get \"https://jobs.test:8443\": timed out after "
       "http://x"},
      {"settings unreadable",
       Facts(true, 40, -1, Last{Outcome::kConfigError, 0, 0}, "config load: bad\njson\r"), false,
       "no successful exchange for 40 s: config load: bad\\x0ajson\\x0d"},
      // Whatever a job service sends (here in a redirect's Location) shows
      // as escapes: NEL, U+2028, a C1 CSI, ESC, bytes that are not UTF-8.
      {"characters that break or steer a line",
       Facts(true, 40, -1, Last{Outcome::kTransportError, 0, 0},
             "http: Get \"http://a\xc2\x85\xe2\x80\xa8\xc2\x9b"
             "2J\x1b]52;c;eA==\x07\xff\xc3\": bad"),
       false,
       "no successful exchange for 40 s: http: Get "
       "\"http://a\\u0085\\u2028\\u009b2J\\x1b]52;c;eA==\\x07"
       "\\xff\\xc3\": bad"},
      {"an error's text cut to one short line",
       Facts(true, 40, -1, Last{Outcome::kTransportError, 0, 0}, long_error), false,
       "no successful exchange for 40 s: " + long_error.substr(0, 200)},
      {"restarted after a success long ago", Facts(true, 5, 4000), true, "ok"},
      {"restarted, no exchange finished since",
       Facts(true, 35, 4000, Last{Outcome::kCanceled, 0, 36}), false,
       "no successful exchange for 35 s: no exchange has finished"},
      {"the loop stuck after a success", Facts(true, 900, 50, Last{Outcome::kNoJob, 204, 50}),
       false, "no successful exchange for 50 s: the last exchange ended 50 s ago"},
      // The service asked for a wait: the node obeys it and is healthy until
      // three intervals after it ends.
      {"obeying a wait after an hour of 503s",
       AskedWait(Facts(true, 5000, 4000, Last{Outcome::kHTTPError, 503, 1}), 1800), true,
       "ok: asked by the job service to wait until 2026-01-01T00:30:00Z"},
      {"a wait that ended 29 s ago",
       AskedWait(Facts(true, 5000, 4000, Last{Outcome::kHTTPError, 503, 29}), -29), true, "ok"},
      {"a wait that ended 31 s ago",
       AskedWait(Facts(true, 5000, 4000, Last{Outcome::kHTTPError, 503, 31}), -31), false,
       "no successful exchange for 31 s: http 503"},
  };
  for (const Case& c : cases) {
    const HealthAnswer answer = JudgeHealth(c.facts);
    EXPECT_EQ(answer.healthy, c.healthy) << c.name;
    EXPECT_EQ(answer.reason, c.reason) << c.name;
  }
}

TEST_F(HealthEndpointTest, AnswersWithAStatusCodeAndOneLine) {
  test_support::JobService service;
  config::Config cfg = config::DefaultConfig();
  cfg.API.BaseURL = service.HTTPURL();
  cfg.NodeID = "rig-1";  // settings without one are named, as a warning
  ASSERT_TRUE(config::Save(cfg_path_, cfg));
  worker::RunnerOptions runner_options;
  runner_options.min_spacing = std::chrono::milliseconds(0);
  runner_options.after_exchange = exchanges_.Callback();
  StartAgent(std::move(runner_options));

  HTTPReply never = Call("GET", "/health");
  EXPECT_EQ(never.status, 503);
  EXPECT_EQ(never.body, "polling never started\n");
  EXPECT_EQ(never.headers["content-type"], "text/plain; charset=utf-8");

  ASSERT_TRUE(runner_->Start());
  ASSERT_TRUE(exchanges_.WaitFor(1));
  HTTPReply running = Call("GET", "/health");
  EXPECT_EQ(running.status, 200);
  EXPECT_EQ(running.body, "ok\n");
  runner_->Stop();
  EXPECT_EQ(Call("HEAD", "/health").status, 200);
}

// A job service that redirects to a Location full of line breaks and
// control characters: the reason /health would give from the error the
// agent recorded is one line of valid UTF-8 without any.
TEST_F(HealthEndpointTest, StaysOneLineWhateverTheJobServiceSends) {
  test_support::JobService service;
  service.RespondAlways(test_support::Reply::Redirect(302,
                                                      "http://evil\xc2\x85x\xe2\x80\xa8y\xc2\x9b"
                                                      "2J\xff.invalid/\x1b[2K"));
  config::Config cfg = config::DefaultConfig();
  cfg.API.BaseURL = service.HTTPURL();
  ASSERT_TRUE(config::Save(cfg_path_, cfg));
  worker::RunnerOptions runner_options;
  runner_options.min_spacing = std::chrono::milliseconds(0);
  runner_options.after_exchange = exchanges_.Callback();
  StartAgent(std::move(runner_options));
  ASSERT_TRUE(runner_->Start());
  ASSERT_TRUE(exchanges_.WaitFor(1));
  runner_->Stop();

  HealthFacts facts = Facts(true, 900, -1);
  facts.polls = polls_.Read();
  facts.now = facts.polls.last_when + kSecond;
  facts.started_at = facts.now - 900 * kSecond;
  if (const auto last_error = state_.LastErr.Load()) facts.last_error = *last_error;
  const HealthAnswer answer = JudgeHealth(facts);
  EXPECT_FALSE(answer.healthy);
  EXPECT_EQ(text::ShownLine(answer.reason), answer.reason)
      << "a character that acts is left in: " << answer.reason;
#ifdef _WIN32
  // WinHTTP refuses to follow such a Location, and its error does not quote
  // it.
  if (facts.last_error.find("evil\xc2\x85") == std::string::npos) return;
#else
  ASSERT_THAT(facts.last_error, ::testing::HasSubstr("evil\xc2\x85"));
#endif
  EXPECT_THAT(answer.reason, ::testing::HasSubstr("evil\\u0085x\\u2028y\\u009b2J\\xff.invalid"));
}

}  // namespace
}  // namespace corbastrine::controlapi
