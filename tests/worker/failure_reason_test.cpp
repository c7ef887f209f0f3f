// The reason an exchange failed and the line shown for it, from what the
// HTTP client reported: each layer and status to its reason, the clock's
// part, and that no line carries a secret, a query or a control character.
#include "internal/worker/failure_reason.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/httpclient/call_failure.h"
#include "internal/httpclient/http_rules.h"
#include "internal/timefmt/timestamp.h"

namespace corbastrine::worker {
namespace {

using httpclient::CallFailure;
using httpclient::HTTPResponse;
using ::testing::HasSubstr;
using ::testing::Not;

// 2027-01-04T12:00:00Z
constexpr std::int64_t kNow = 1799064000;

ExchangeFacts Facts() {
  return {.url = "https://operator:pw-3c1e@jobs.example:8443/api/worker/next?nodeId=n-7&mode=cpu",
          .timeout = std::chrono::seconds(20),
          .body_limit = 1 << 20,
          .now_unix_seconds = kNow};
}

base::Result<HTTPResponse> Status(int status, std::string body = "", std::string date = "",
                                  std::string retry_after = "") {
  return HTTPResponse{.status = status,
                      .body = std::move(body),
                      .retry_after = std::move(retry_after),
                      .date = std::move(date)};
}

base::Result<HTTPResponse> Failed(const std::function<void(CallFailure&)>& shape,
                                  base::ErrorKind kind = base::ErrorKind::kUnknown) {
  CallFailure f;
  f.host = "jobs.example";
  f.port = 8443;
  shape(f);
  base::Error error = httpclient::WithFailure("library words", std::move(f));
  error.kind = kind;
  return std::unexpected(error);
}

httpclient::PeerCertificate Cert(std::int64_t not_before, std::int64_t not_after) {
  return {.subject = "CN=jobs.example",
          .issuer = "CN=Example CA",
          .not_before = not_before,
          .not_after = not_after};
}

struct Case {
  const char* name;
  base::Result<HTTPResponse> outcome;
  FailureReason reason;
  std::vector<std::string> says;
  bool warning = false;
};

TEST(FailureReasonTest, EachLayerAndStatusHasItsReasonAndLine) {
  const std::string two_hours_ahead = "Mon, 04 Jan 2027 14:00:00 GMT";
  const std::string two_hours_behind = "Mon, 04 Jan 2027 10:00:00 GMT";
  const std::vector<Case> cases = {
      {"service name",
       Failed([](CallFailure& f) { f.layer = CallFailure::Layer::kNameLookup; }),
       FailureReason::kDNS,
       {"jobs.example does not resolve", "base URL"}},
      {"proxy name",
       Failed([](CallFailure& f) {
         f.layer = CallFailure::Layer::kNameLookup;
         f.host = "proxy.lan";
         f.proxy_name = true;
         f.proxy = httpclient::ProxyInUse{"proxy.lan:3128", "the environment variable https_proxy"};
       }),
       FailureReason::kDNS,
       {"proxy's name proxy.lan", "https_proxy", "proxy setting"}},
      {"lookup past the time limit",
       Failed([](CallFailure& f) { f.layer = CallFailure::Layer::kNameLookup; },
              base::ErrorKind::kTimedOut),
       FailureReason::kDNS,
       {"lookup of jobs.example did not finish in time", "DNS"}},
      {"refused",
       Failed([](CallFailure& f) {
         f.layer = CallFailure::Layer::kConnect;
         f.connect = CallFailure::Connect::kRefused;
         f.addresses = {"192.0.2.7", "2001:db8::7"};
       }),
       FailureReason::kConnect,
       {"jobs.example port 8443", "192.0.2.7, 2001:db8::7", "refused"}},
      {"connect timed out",
       Failed(
           [](CallFailure& f) {
             f.layer = CallFailure::Layer::kConnect;
             f.connect = CallFailure::Connect::kTimedOut;
           },
           base::ErrorKind::kTimedOut),
       FailureReason::kConnect,
       {"timed out", "firewall"}},
      {"proxy 407",
       Failed([](CallFailure& f) {
         f.layer = CallFailure::Layer::kProxy;
         f.proxy = httpclient::ProxyInUse{"proxy.lan:3128", "the environment variable https_proxy"};
         f.proxy_status = 407;
       }),
       FailureReason::kProxy,
       {"proxy.lan:3128", "https_proxy", "407", "credentials"}},
      {"proxy unreachable",
       Failed([](CallFailure& f) {
         f.layer = CallFailure::Layer::kProxy;
         f.proxy = httpclient::ProxyInUse{"proxy.lan:3128", "the system's proxy settings"};
         f.proxy_unreachable = true;
         f.connect = CallFailure::Connect::kRefused;
       }),
       FailureReason::kProxy,
       {"system's proxy settings", "cannot be reached", "refused"}},
      {"untrusted",
       Failed([](CallFailure& f) {
         f.layer = CallFailure::Layer::kTLS;
         f.tls = CallFailure::TLS::kUntrusted;
         f.certificate = Cert(kNow - 86400, kNow + 86400);
       }),
       FailureReason::kTLS,
       {"CN=jobs.example", "CN=Example CA", "2027-01-03T12:00:00Z", "2027-01-05T12:00:00Z",
        "not trusted"}},
      {"expired",
       Failed([](CallFailure& f) {
         f.layer = CallFailure::Layer::kTLS;
         f.tls = CallFailure::TLS::kExpired;
         f.certificate = Cert(kNow - 2 * 86400, kNow - 86400);
       }),
       FailureReason::kTLS,
       {"expired", "renew"}},
      {"not yet valid is the clock's",
       Failed([](CallFailure& f) {
         f.layer = CallFailure::Layer::kTLS;
         f.tls = CallFailure::TLS::kNotYetValid;
         f.certificate = Cert(kNow + 86400, kNow + 2 * 86400);
       }),
       FailureReason::kClock,
       {"not valid yet", "2027-01-04T12:00:00Z", "clock"}},
      {"wrong name",
       Failed([](CallFailure& f) {
         f.layer = CallFailure::Layer::kTLS;
         f.tls = CallFailure::TLS::kWrongName;
         f.certificate = Cert(kNow - 86400, kNow + 86400);
       }),
       FailureReason::kTLS,
       {"not for the name asked, jobs.example"}},
      {"time limit",
       std::unexpected(httpclient::TimedOut()),
       FailureReason::kTimeout,
       {"within 20 s"}},
      {"no layer named",
       std::unexpected(base::Error{"malformed HTTP response"}),
       FailureReason::kReply,
       {"no usable reply"}},
      {"401",
       Status(401, "token expired"),
       FailureReason::kAuth,
       {"HTTP 401", "corbastrine-ctl set --token-file"}},
      {"403 with the clock right",
       Status(403, "", "Mon, 04 Jan 2027 12:04:00 GMT"),
       FailureReason::kAuth,
       {"HTTP 403"}},
      {"401 with the clock off",
       Status(401, "", two_hours_ahead),
       FailureReason::kClock,
       {"refused the token", "2 h behind", "clock"}},
      {"401 with the clock ahead",
       Status(401, "", two_hours_behind),
       FailureReason::kClock,
       {"2 h ahead of"}},
      {"404",
       Status(404),
       FailureReason::kNotFound,
       {"https://jobs.example:8443/api/worker/next ", "base URL"}},
      {"407 from a proxy", Status(407), FailureReason::kProxy, {"credentials"}},
      {"429 in seconds",
       Status(429, "", "", "120"),
       FailureReason::kRateLimited,
       {"come back in 2 min"}},
      {"429 at a date",
       Status(429, "", "", "Mon, 04 Jan 2027 12:30:00 GMT"),
       FailureReason::kRateLimited,
       {"2027-01-04T12:30:00Z", "in 30 min"}},
      {"429 without a wish", Status(429), FailureReason::kRateLimited, {"slow down"}},
      {"503", Status(503, "busy"), FailureReason::kService, {"HTTP 503", "not the node's"}},
      {"400", Status(400), FailureReason::kService, {"HTTP 400"}},
      {"200 not JSON",
       Status(200, "<html>sign in</html>"),
       FailureReason::kReply,
       {"HTTP 200", "not JSON"}},
      {"200 JSON array", Status(200, "[]"), FailureReason::kReply, {"not an object"}},
      {"200 numeric jobId", Status(200, R"({"jobId":7})"), FailureReason::kReply, {"not a string"}},
      {"200 without jobId", Status(200, R"({"job":"j-1"})"), FailureReason::kReply, {"no jobId"}},
      {"200 over the limit",
       Status(200, std::string(1 << 20, ' ')),
       FailureReason::kReply,
       {"1 MiB or larger"}},
      {"204 with the clock off warns",
       Status(204, "", two_hours_ahead),
       FailureReason::kClock,
       {"2 h behind"},
       true},
      {"a job with the clock off warns",
       Status(200, R"({"jobId":"j-1"})", two_hours_behind),
       FailureReason::kClock,
       {"2 h ahead of"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Problem> problem = Diagnose(Facts(), c.outcome);
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(FailureReasonName(problem->reason), FailureReasonName(c.reason));
    EXPECT_EQ(problem->warning, c.warning);
    for (const std::string& part : c.says) EXPECT_THAT(problem->line, HasSubstr(part));
    // The library's words are never the explanation, and no URL's secret,
    // node or query comes along.
    for (const char* kept_out : {"library words", "pw-3c1e", "operator", "nodeId", "n-7", "?"}) {
      EXPECT_THAT(problem->line, Not(HasSubstr(kept_out)));
    }
  }
}

TEST(FailureReasonTest, AllIsWellOrAskedToStopHasNoProblem) {
  const std::vector<base::Result<HTTPResponse>> fine = {
      Status(204), Status(200, R"({"jobId":"j-1","type":"x"})"), Status(200, R"({"jobId":""})"),
      Status(200, R"({"JOBID":"j-2"})"),
      // Within five minutes, a clock is right enough.
      Status(204, "", "Mon, 04 Jan 2027 12:04:59 GMT"), Status(204, "", "not a date"),
      std::unexpected(httpclient::Canceled())};
  for (const auto& outcome : fine) EXPECT_EQ(Diagnose(Facts(), outcome), std::nullopt);
}

TEST(FailureReasonTest, OutsideTextCannotBreakOrSteerTheLine) {
  const std::optional<Problem> problem = Diagnose(
      Facts(), Failed([](CallFailure& f) {
        f.layer = CallFailure::Layer::kTLS;
        f.tls = CallFailure::TLS::kUntrusted;
        f.certificate = httpclient::PeerCertificate{
            .subject = "CN=evil\n\x1b[2J" + std::string(400, 'x'), .issuer = "CN=\xe2\x80\xa8"};
      }));
  ASSERT_TRUE(problem.has_value());
  EXPECT_THAT(problem->line, Not(HasSubstr("\n")));
  EXPECT_THAT(problem->line, Not(HasSubstr("\x1b")));
  EXPECT_THAT(problem->line, HasSubstr("\\u2028"));
  EXPECT_LT(problem->line.size(), 600u);
}

TEST(FailureReasonTest, SettingsProblemNamesTheFile) {
  const Problem p =
      SettingsProblem("/etc/velta/corbastrine/config.json", "line 3, column 7: syntax error");
  EXPECT_EQ(p.reason, FailureReason::kSettings);
  EXPECT_THAT(p.line, HasSubstr("/etc/velta/corbastrine/config.json"));
  EXPECT_THAT(p.line, HasSubstr("line 3, column 7"));
}

TEST(FailureReasonTest, ShownRequestURLKeepsSchemeHostPortAndPath) {
  EXPECT_EQ(ShownRequestURL("https://u:p@jobs.example:8443/a/b?nodeId=x#f"),
            "https://jobs.example:8443/a/b");
  EXPECT_EQ(ShownRequestURL("http://jobs.example/worker/next?token=t"),
            "http://jobs.example/worker/next");
}

}  // namespace
}  // namespace corbastrine::worker
