// A job service that misbehaves: each exchange records what happened, the
// next tick polls again, the control API keeps answering, and once the
// service behaves the node picks up work as before.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/faults/fault_fixture.h"

namespace corbastrine {
namespace {

namespace json = boost::json;
using test_support::FaultFixture;
using test_support::HTTPReply;
using test_support::JobService;
using test_support::ReadFile;
using test_support::Reply;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Matcher;
using ::testing::StartsWith;

constexpr std::size_t kMiB = 1 << 20;

struct Fault {
  std::string name;
  Reply reply;
  // The runner's client trusts another authority than the service's.
  bool untrusted = false;
  // The limit on one exchange (20 s in the program).
  std::chrono::milliseconds request_timeout{20000};
  // What the failed exchange leaves in the State.
  bool online = false;
  std::optional<int> last_http = std::nullopt;
  Matcher<const std::string&> last_err;
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

// 64 KiB of text that does not repeat within itself.
std::string Pattern() {
  std::string unit;
  for (int i = 0; unit.size() < 64 * 1024; ++i) unit += std::to_string(i) + ",";
  unit.resize(64 * 1024);
  return unit;
}

std::vector<Fault> Faults() {
  std::vector<Fault> faults;

  Reply silent;
  silent.mode = Reply::Mode::kNeverAnswer;
  faults.push_back({.name = "AcceptsAndNeverAnswers",
                    .reply = silent,
                    .request_timeout = std::chrono::milliseconds(500),
                    .last_err = AllOf(StartsWith("http: Get \""), HasSubstr("deadline exceeded"))});

  Reply reset = Reply::Status(503, "0123456789abcdef");
  reset.mode = Reply::Mode::kResetMidBody;
  faults.push_back({.name = "ResetsMidBody",
                    .reply = reset,
                    .online = true,
                    .last_http = 503,
                    .last_err = "http 503: 01234567"});

  faults.push_back(
      {.name = "RedirectsInALoop",
       .reply = Reply::Redirect(302, "/worker/next?nodeId=alpha&mode=cpu"),
       .last_err = AllOf(StartsWith("http: Get \""), HasSubstr("stopped after 10 redirects"))});

  faults.push_back(
      {.name = "PresentsAnUntrustedCertificate",
       .reply = Reply::Status(204),
       .untrusted = true,
       .last_err = AllOf(StartsWith("http: Get \"https://"), HasSubstr("certificate"))});

  // The body inflates for ever; only its first MiB is kept.
  const std::string unit = Pattern();
  Reply endless = Reply::Status(500, unit);
  endless.mode = Reply::Mode::kEndlessBody;
  endless.gzip = true;
  std::string first_mib;
  while (first_mib.size() < kMiB) first_mib += unit;
  faults.push_back({.name = "SendsAnEndlessGzipBody",
                    .reply = endless,
                    .online = true,
                    .last_http = 500,
                    .last_err = ::testing::Truly([want = "http 500: " + first_mib](
                                                     const std::string& s) { return s == want; })});
  return faults;
}

class JobServiceFaultTest : public FaultFixture, public ::testing::WithParamInterface<Fault> {};

TEST_P(JobServiceFaultTest, IsRecordedTruthfullyAndPollingCarriesOn) {
  const Fault& fault = GetParam();
  service_.RespondAlways(fault.reply);
  std::optional<JobService> stranger;
  if (fault.untrusted) stranger.emplace();
  StartPolling(fault.untrusted ? service_.HTTPSURL() : service_.HTTPURL(),
               {.period = std::chrono::milliseconds(100),
                .request_timeout = fault.request_timeout,
                .ca_file = stranger ? stranger->CAFile() : ""});

  // Two exchanges meet the fault, each recording its own outcome.
  ASSERT_TRUE(exchanges_.WaitFor(2));
  const auto polls = PollTimes();
  ASSERT_TRUE(polls[0] && polls[1]);
  EXPECT_GT(polls[1]->unix_nanos, polls[0]->unix_nanos);

  EXPECT_EQ(state_.Online, fault.online);
  const auto last_err = state_.LastErr.Load();
  ASSERT_TRUE(last_err);
  EXPECT_THAT(*last_err, fault.last_err);

  // The control API reports the same, while the fault goes on.
  json::object status = Status();
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["online"], fault.online);
  EXPECT_THAT(std::string(status["last_err"].as_string()), fault.last_err);
  const json::value last_http = fault.last_http ? json::value(*fault.last_http) : json::value();
  EXPECT_EQ(status["last_http"], last_http);
  EXPECT_EQ(status["last_job"], "");

  // Once the service behaves (and, for the untrusted one, the node is sent
  // where it is trusted), the next exchanges get work.
  service_.RespondAlways(Reply::JSON(R"({"jobId":"j-after"})"));
  const HTTPReply update =
      Call("POST", "/config", R"({"api_base_url":")" + service_.HTTPURL() + R"("})");
  EXPECT_EQ(update.status, 200) << update.body;
  ASSERT_TRUE(exchanges_.WaitForMore(2));
  status = Status();
  EXPECT_EQ(status["online"], true);
  EXPECT_EQ(status["last_err"], "");
  EXPECT_EQ(status["last_http"], 200);
  EXPECT_EQ(status["last_job"], "j-after");
  EXPECT_EQ(ReadFile(dir_.path() / "jobs/last_job.txt"), "j-after\n");
}

INSTANTIATE_TEST_SUITE_P(Faults, JobServiceFaultTest, ::testing::ValuesIn(Faults()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace corbastrine
