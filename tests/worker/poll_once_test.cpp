// One exchange with a real job service on loopback, and what it records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/timefmt/timestamp.h"
#include "internal/worker/failure_reason.h"
#include "tests/worker/poll_fixture.h"

namespace corbastrine::worker {
namespace {

using test_support::Reply;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::size_t kMiB = 1 << 20;

TEST_F(PollTest, RecordsEachKindOfReply) {
  // The body must be unpacked before it is decoded, or the id j-gz would not be found.
  Reply gzipped = Reply::JSON(R"({"jobId":"j-gz"})");
  gzipped.gzip = true;
  // Twice the length that is kept: the recorded error holds the first 1,048,576 bytes of the body
  // after its "http 500: " prefix, and the rest is dropped.
  const std::string big(2 * kMiB, 'b');
  struct Case {
    const char* name;
    Reply reply;
    std::string err;
    std::optional<std::string> job;  // nullopt: left as it was
    std::string result;              // "" for success
  };
  // The recorded error and the returned one differ on purpose in these rows: a 503 records "http
  // 503: busy" for the state but returns "bad http 503". A 2xx without a usable id clears the last
  // job id and still counts as success, while an error status leaves the id alone.
  const Case cases[] = {
      {"204", Reply::Status(204), "", "", ""},
      {"204 with a body", Reply::Status(204, R"({"jobId":"ignored"})"), "", "", ""},
      {"job", Reply::JSON(R"({"jobId":"j-1","type":"x"})"), "", "j-1", ""},
      {"job with 201", Reply::Status(201, R"({"jobId":"j-201"})"), "", "j-201", ""},
      {"gzip job", gzipped, "", "j-gz", ""},
      {"empty jobId", Reply::JSON(R"({"jobId":""})"), "ok but no jobId (payload?)", "", ""},
      {"numeric jobId", Reply::JSON(R"({"jobId":12})"), "ok but no jobId (payload?)", "", ""},
      {"not JSON", Reply::Status(200, "hello"), "ok but no jobId (payload?)", "", ""},
      {"503", Reply::Status(503, "busy"), "http 503: busy", std::nullopt, "bad http 503"},
      {"404 empty", Reply::Status(404), "http 404: ", std::nullopt, "bad http 404"},
      {"500 of 2 MiB", Reply::Status(500, big), "http 500: " + big.substr(0, kMiB), std::nullopt,
       "bad http 500"},
  };
  SaveConfig();
  auto runner = NewRunner();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Known values go in before each case, so that a job id left untouched still reads "before"
    // and Online has to be set by this very exchange. Even a 500 sets it, since the service did
    // answer.
    state_.LastJobID.Store("before");
    state_.Online = false;
    service_.RespondAlways(c.reply);
    const timefmt::Timestamp before = timefmt::Now();

    const base::Status result = RunnerTestPeer::PollOnce(*runner);

    EXPECT_EQ(result ? "" : result.error().message, c.result);
    EXPECT_TRUE(state_.Online);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings in full, over a
    // megabyte each in the 2 MiB case. The message shows just the first 80 characters.
    EXPECT_TRUE(ValueOr<std::string>(state_.LastErr, "<none>") == c.err)
        << ValueOr<std::string>(state_.LastErr, "<none>").substr(0, 80);
    EXPECT_EQ(ValueOr<std::string>(state_.LastJobID, "<none>"), c.job.value_or("before"));
    EXPECT_EQ(ValueOr(state_.LastHTTP, 0), c.reply.status);
    const auto polled = state_.LastPoll.Load();
    ASSERT_TRUE(polled);
    EXPECT_GE(polled->unix_nanos, before.unix_nanos);
  }
}

// Settings without a node id still poll, as they say, and are named as a
// warning; anything worse that the exchange meets comes first.
TEST_F(PollTest, SettingsWithoutANodeIDAreAWarning) {
  cfg_.NodeID = "";
  SaveConfig();
  auto runner = NewRunner();
  service_.RespondAlways(Reply::Status(204));
  ASSERT_TRUE(RunnerTestPeer::PollOnce(*runner));
  ASSERT_EQ(service_.Requests().size(), 1u);
  auto problem = state_.LastProblem.Load();
  // Two checks, as the cell may never have been written and a written cell may still hold no
  // problem.
  ASSERT_TRUE(problem && *problem);
  EXPECT_EQ((*problem)->reason, FailureReason::kSettings);
  EXPECT_TRUE((*problem)->warning);
  EXPECT_THAT((*problem)->line, HasSubstr("names no node id"));
  EXPECT_THAT((*problem)->line, HasSubstr("corbastrine-ctl set --node-id"));

  // The node id is still missing here, so this shows the refused token taking the place of the
  // warning, not merely filling an empty cell.
  service_.RespondAlways(Reply::Status(401));
  (void)RunnerTestPeer::PollOnce(*runner);
  problem = state_.LastProblem.Load();
  ASSERT_TRUE(problem && *problem);
  EXPECT_EQ((*problem)->reason, FailureReason::kAuth);
  EXPECT_FALSE((*problem)->warning);
}

// Each exchange is told once, with what the metrics and the history count.
TEST_F(PollTest, TellsEachExchangeItsOutcome) {
  Reply silent;
  silent.mode = Reply::Mode::kNeverAnswer;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Outcome outcome;
    int http_status;
    std::string job_id;
  };
  const auto reply = [&](Reply r) {
    // Copies the reply, because the parameter is gone by the time the case runs. The base URL and
    // the file are written again each time, so a case does not depend on what an earlier one left
    // behind.
    return [this, r] {
      cfg_.API.BaseURL = service_.HTTPURL();
      SaveConfig();
      service_.RespondAlways(r);
    };
  };
  const Case cases[] = {
      {"job", reply(Reply::JSON(R"({"jobId":"j-7"})")), Outcome::kJob, 200, "j-7"},
      {"204", reply(Reply::Status(204)), Outcome::kNoJob, 204, ""},
      {"2xx without a job", reply(Reply::JSON("{}")), Outcome::kNoJob, 200, ""},
      {"503", reply(Reply::Status(503, "busy")), Outcome::kHTTPError, 503, ""},
      {"time limit", reply(silent), Outcome::kTransportError, 0, ""},
      {"no settings", [&] { std::filesystem::remove(cfg_path_); }, Outcome::kConfigError, 0, ""},
      {"no URL",
       [&] {
         cfg_.API.BaseURL = "ftp://127.0.0.1/";
         SaveConfig();
       },
       Outcome::kConfigError, 0, ""},
  };
  std::vector<Exchange> told;
  RunnerOptions options;
  // Bounds the case whose service never answers. It ends as a transport error with status 0, there
  // being no response to take a status from.
  options.request_timeout = std::chrono::seconds(1);
  options.on_exchange = [&](const Exchange& e) { told.push_back(e); };
  auto runner = NewRunner(std::move(options));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    told.clear();
    c.arrange();
    const timefmt::Timestamp before = timefmt::Now();

    (void)RunnerTestPeer::PollOnce(*runner);

    ASSERT_EQ(told.size(), 1u);
    // Compares the names and not the enum values, so that a failure prints something readable.
    EXPECT_EQ(OutcomeName(told[0].outcome), OutcomeName(c.outcome));
    EXPECT_EQ(told[0].http_status, c.http_status);
    EXPECT_EQ(told[0].job_id, c.job_id);
    EXPECT_GE(told[0].when.unix_nanos, before.unix_nanos);
    // A configuration error ends the exchange before the HTTP call, so LastPoll is not moved and
    // would still hold the time of an earlier case. In the other cases the state and the callback
    // must carry the same timestamp.
    if (c.outcome != Outcome::kConfigError) {
      EXPECT_EQ(ValueOr(state_.LastPoll, timefmt::Timestamp{}), told[0].when);
    }
  }
}

TEST_F(PollTest, WritesTheLastJobFile) {
  const std::string file = jobs_dir_ + "/last_job.txt";
  service_.RespondAlways(Reply::JSON(R"({"jobId":"j-1","type":"x"})"));
  SaveConfig();
  auto runner = NewRunner();

  ASSERT_TRUE(RunnerTestPeer::PollOnce(*runner));  // creates the folders
  // Longer than the four bytes of "j-1\n", so a write that did not truncate would leave the tail
  // of this text in the file.
  test_support::WriteFile(file, "an-older-and-longer-job-id\n");
  ASSERT_TRUE(RunnerTestPeer::PollOnce(*runner));  // truncates

  EXPECT_EQ(test_support::ReadFile(file), "j-1\n");
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The umask can be read only by setting it, so it is set to 0 and put back at once.
  const mode_t umask_now = ::umask(0);
  ::umask(umask_now);
  // The expected mode follows the umask of whoever runs the test: 0644 under 022, but 0600 under
  // 077.
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~umask_now);
#endif
}

// The jobs folder is lib/jobs, so a plain file named lib keeps it from being created. The exchange
// must still succeed and record the job, with no error left in the state.
TEST_F(PollTest, AFailedLastJobWriteIsIgnored) {
  // A file where the jobs folder should be.
  test_support::WriteFile(dir_.File("lib"), "in the way");
  service_.RespondAlways(Reply::JSON(R"({"jobId":"j-1"})"));
  SaveConfig();
  auto runner = NewRunner();
  EXPECT_TRUE(RunnerTestPeer::PollOnce(*runner));
  EXPECT_EQ(ValueOr<std::string>(state_.LastJobID, ""), "j-1");
  EXPECT_EQ(ValueOr<std::string>(state_.LastErr, "<none>"), "");
  EXPECT_TRUE(state_.Online);
}

TEST_F(PollTest, SendsTheNodesRequest) {
  struct Case {
    std::string base;  // appended to the service's URL
    std::string node;
    bool gpu;
    std::string token;
    std::string target;
  };
  const Case cases[] = {
      {"", "alpha", false, "secret-token", "/worker/next?nodeId=alpha&mode=cpu"},
      {"/api///", "alpha", true, "", "/api/worker/next?nodeId=alpha&mode=gpu"},
      {"/", "a b&c#d%", false, "t", "/worker/next?nodeId=a%20b%26c%23d%25&mode=cpu"},
  };
  // One runner serves all the cases though the file is saved anew for each, which shows that every
  // exchange reads the configuration again. Keeping the runner also keeps its client, and the
  // handshake count at the end depends on that.
  auto runner = NewRunner();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    cfg_.API.BaseURL = SecureURL() + c.base;
    cfg_.NodeID = c.node;
    cfg_.GPU.Enabled = c.gpu;
    cfg_.Token = c.token;
    SaveConfig();
    const std::size_t n = service_.Requests().size();
    ASSERT_TRUE(RunnerTestPeer::PollOnce(*runner));
    const auto requests = service_.Requests();
    ASSERT_EQ(requests.size(), n + 1);
    const test_support::RecordedRequest& r = requests.back();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.Header("Accept"), "application/json");
    std::set<std::string> names;
    for (const auto& header : r.headers) names.insert(header.first);
    // The whole set of header names is compared, so a header the client adds by itself fails the
    // test as surely as a missing one. With an empty token there must be no Authorization header
    // at all.
    std::set<std::string> want = {"Host", "Accept", "Accept-Encoding"};
#ifdef _WIN32
    want.insert("Connection");  // WinHTTP's own "Keep-Alive"
#endif
    if (!c.token.empty()) {
      EXPECT_EQ(r.Header("Authorization"), "Bearer " + c.token);
      want.insert("Authorization");
    }
    EXPECT_EQ(names, want);
  }
  // Both polls over HTTPS shared one connection.
  if (test_support::JobService::HasHttps()) {
    EXPECT_EQ(service_.TLSHandshakes(), 1);
  }
}

TEST_F(PollTest, RecordsFailuresBeforeAResponse) {
  test_support::JobService other;  // whose authority the runner does not trust
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string err_prefix;
    bool polled;  // the HTTP call was made
  };
  const Case cases[] = {
      {"no configuration file", [&] { std::filesystem::remove(cfg_path_); },
       "config load: ", false},
      {"malformed configuration", [&] { test_support::WriteFile(cfg_path_, "{"); },
       "config load: ", false},
      {"ftp base URL",
       [&] {
         cfg_.API.BaseURL = "ftp://127.0.0.1/";
         SaveConfig();
       },
       "http: unsupported base URL scheme \"ftp\"", false},
      {"untrusted certificate",
       [&] {
         cfg_.API.BaseURL = other.HTTPSURL();
         SaveConfig();
       },
       "http: Get \"" + other.HTTPSURL() + "/worker/next?nodeId=alpha&mode=cpu\": ", true},
      {"token that would split the request",
       [&] {
         // The case before left the base URL on the other service, so it is set back here.
         // Otherwise the certificate would fail first and the token would never be put to the
         // test.
         cfg_.API.BaseURL = service_.HTTPURL();
         cfg_.Token = "x\r\nX-Injected: 1";
         SaveConfig();
       },
       "http: Get \"", true},
  };
  auto runner = NewRunner();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Values that no case here would produce by itself: Online must fall to false, while the 299
    // and "before" must survive, since no response came to replace them. The zero LastPoll tells
    // whether the HTTP call was reached.
    state_.Online = true;
    state_.LastPoll.Store(timefmt::Timestamp{});
    state_.LastHTTP.Store(299);
    state_.LastJobID.Store("before");
    c.arrange();

    const base::Status result = RunnerTestPeer::PollOnce(*runner);

    EXPECT_FALSE(result);
    EXPECT_FALSE(state_.Online);
    EXPECT_THAT(ValueOr<std::string>(state_.LastErr, ""), StartsWith(c.err_prefix));
    // The error text may name the URL but must not repeat the token's content.
    EXPECT_THAT(ValueOr<std::string>(state_.LastErr, ""), Not(HasSubstr("Injected")));
    EXPECT_EQ(ValueOr(state_.LastPoll, timefmt::Timestamp{}).unix_nanos != 0, c.polled);
    EXPECT_EQ(ValueOr(state_.LastHTTP, 0), 299);
    EXPECT_EQ(ValueOr<std::string>(state_.LastJobID, ""), "before");
  }
  // Checked once for all the cases: the bad token is refused before anything is sent, and the
  // untrusted certificate ends the connection before a request goes out.
  EXPECT_TRUE(service_.Requests().empty());
  EXPECT_TRUE(other.Requests().empty());
}

}  // namespace
}  // namespace corbastrine::worker
