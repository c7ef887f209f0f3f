// GET /metrics through the real agent: the series for a known run of real
// exchanges with a job service on loopback, label sets that no client can
// grow, and no setting or secret in any series.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "internal/config/config_file.h"
#include "internal/controlapi/control_metrics.h"
#include "tests/controlapi/agent_fixture.h"
#include "tests/support/exchange_count.h"
#include "tests/support/job_service.h"
#include "tests/support/raw_connection.h"

namespace corbastrine::controlapi {
namespace {

using test_support::AgentFixture;
using test_support::HTTPReply;
using test_support::JobService;
using test_support::RawConnection;
using test_support::Reply;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
// The count outlives the runner, which the fixture ends after the test.
class MetricsEndpointTest : public AgentFixture {
 protected:
  test_support::ExchangeCount exchanges_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A sample line taken apart: its name, labels (values unescaped) and value.
struct Sample {
  std::string name;
  std::vector<std::pair<std::string, std::string>> labels;
  std::string value;
};

// None unless `line` is a sample in the text format: a name of [a-z_],
// labels of [a-z_] with quoted, escaped values, a space, and a number.
std::optional<Sample> ParseSample(std::string_view line) {
  const auto name_char = [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; };
  const auto take_name = [&](std::string& into) {
    while (!line.empty() && name_char(line.front())) {
      into += line.front();
      line.remove_prefix(1);
    }
    return !into.empty();
  };
  Sample sample;
  if (!take_name(sample.name)) return std::nullopt;
  if (line.starts_with('{')) {
    do {
      line.remove_prefix(1);
      auto& [label, value] = sample.labels.emplace_back();
      if (!take_name(label) || !line.starts_with("=\"")) return std::nullopt;
      line.remove_prefix(2);
      for (;;) {
        if (line.empty() || line.front() == '\n') return std::nullopt;
        const char c = line.front();
        line.remove_prefix(1);
        if (c == '"') break;
        if (c == '\\') {
          if (line.empty()) return std::nullopt;
          value += line.front() == 'n' ? '\n' : line.front();
          line.remove_prefix(1);
        } else {
          value += c;
        }
      }
    } while (line.starts_with(','));
    if (!line.starts_with('}')) return std::nullopt;
    line.remove_prefix(1);
  }
  if (!line.starts_with(' ') || line.size() < 2) return std::nullopt;
  line.remove_prefix(1);
  if (line.find_first_not_of("+-0123456789.eEInfNa") != std::string_view::npos) return std::nullopt;
  sample.value = line;
  return sample;
}

// A loopback port that nothing listens on: bound by the system, then closed.
std::uint16_t ClosedPort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(
      io, {boost::asio::ip::make_address("127.0.0.1"), std::uint16_t{0}});
  return acceptor.local_endpoint().port();
}

TEST_F(MetricsEndpointTest, AJobNoJobA503ARefusedConnectionAndACancelAreEachCounted) {
  JobService service;
  auto save = [&](const std::string& base_url) {
    config::Config cfg = config::DefaultConfig();
    cfg.API.BaseURL = base_url;
    ASSERT_TRUE(config::Save(cfg_path_, cfg));
  };
  worker::RunnerOptions runner_options;
  // One exchange per start, each at once.
  runner_options.period = std::chrono::hours(1);
  runner_options.min_spacing = std::chrono::milliseconds(0);
  runner_options.after_exchange = exchanges_.Callback();
  save(service.HTTPURL());
  StartAgent(std::move(runner_options));

  const auto exchange_once = [&] {
    const int before = exchanges_.Count();
    ASSERT_TRUE(runner_->Start());
    ASSERT_TRUE(exchanges_.WaitFor(before + 1));
    runner_->Stop();
  };
  service.RespondAlways(Reply::JSON(R"({"jobId":"j-1"})"));
  exchange_once();
  service.RespondAlways(Reply::Status(204));
  exchange_once();
  service.RespondAlways(Reply::Status(503, "busy"));
  exchange_once();
  save("http://127.0.0.1:" + std::to_string(ClosedPort()));
  exchange_once();
  // Stopped while it waits for its reply.
  save(service.HTTPURL());
  Reply silent;
  silent.mode = Reply::Mode::kNeverAnswer;
  service.RespondAlways(silent);
  ASSERT_TRUE(runner_->Start());
  ASSERT_TRUE(service.WaitForRequests(4));
  runner_->Stop();

  HTTPReply r = Call("GET", "/metrics");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-type"], "text/plain; version=0.0.4; charset=utf-8");
  const std::vector<std::string> lines = Lines(r.body);
  for (const char* expected : {
           R"(corbastrine_build_info{version="test-version",platform=")",
           R"(corbastrine_polls_total{outcome="job"} 1)",
           R"(corbastrine_polls_total{outcome="no_job"} 1)",
           R"(corbastrine_polls_total{outcome="http_error"} 1)",
           R"(corbastrine_polls_total{outcome="transport_error"} 1)",
           R"(corbastrine_polls_total{outcome="canceled"} 1)",
           R"(corbastrine_polls_total{outcome="config_error"} 0)",
           "corbastrine_jobs_received_total 1",
           R"(corbastrine_poll_duration_seconds_bucket{le="+Inf"} 5)",
           "corbastrine_poll_duration_seconds_count 5", "corbastrine_running 0",
           "corbastrine_online 0", "corbastrine_control_refusals_total 0",
           "corbastrine_control_connections 1",  // this request's
       }) {
    EXPECT_THAT(r.body, HasSubstr(std::string("\n") + expected)) << r.body;
  }
  EXPECT_THAT(r.body, HasSubstr("\ncorbastrine_last_successful_poll_timestamp_seconds "));
  EXPECT_THAT(r.body, HasSubstr("\nprocess_resident_memory_bytes "));
#ifndef _WIN32
  EXPECT_THAT(r.body, HasSubstr("\nprocess_open_fds "));
#endif
  // Every line a comment or a sample: a name, labels, one value.
  for (const std::string& line : lines) {
    if (line.starts_with("# HELP ") || line.starts_with("# TYPE ")) continue;
    EXPECT_TRUE(ParseSample(line)) << line;
  }

  // The scrape itself is counted for the next one, with its route and code.
  EXPECT_THAT(Call("GET", "/metrics").body,
              HasSubstr("\n"
                        R"(corbastrine_control_requests_total{route="/metrics",code="200"} 1)"));
}

// A service that closes every connection after its reply: each exchange
// makes a new one, which resumes the session of the one before, as the
// service itself counts.
TEST_F(MetricsEndpointTest, TLSHandshakesAreCountedByWhetherTheyResumed) {
  if (!JobService::HasHttps()) GTEST_SKIP() << "the stand-in serves no HTTPS in this build";
  JobService service;
  Reply closing = Reply::Status(204);
  closing.headers.emplace_back("Connection", "close");
  service.RespondAlways(closing);
  config::Config cfg = config::DefaultConfig();
  cfg.API.BaseURL = service.HTTPSURL();
  ASSERT_TRUE(config::Save(cfg_path_, cfg));
  worker::RunnerOptions runner_options;
  runner_options.period = std::chrono::hours(1);
  runner_options.min_spacing = std::chrono::milliseconds(0);
  runner_options.after_exchange = exchanges_.Callback();
  httpclient::TLSTrust trust;
  trust.ca_file = service.CAFile();
  runner_options.client = httpclient::NewHTTPClient(trust);
  StartAgent(std::move(runner_options));
  for (int n = 1; n <= 3; ++n) {
    ASSERT_TRUE(runner_->Start());
    ASSERT_TRUE(exchanges_.WaitFor(n));
    runner_->Stop();
  }
  EXPECT_EQ(service.TLSHandshakes(), 3);
  EXPECT_EQ(service.ResumedTLSHandshakes(), 2);
  const std::string body = Call("GET", "/metrics").body;
  EXPECT_THAT(body, HasSubstr("\n"
                              R"(corbastrine_tls_handshakes_total{resumed="false"} 1)"));
  EXPECT_THAT(body, HasSubstr("\n"
                              R"(corbastrine_tls_handshakes_total{resumed="true"} 2)"));
}

TEST_F(MetricsEndpointTest, TenThousandRandomPathsGrowNoLabels) {
  StartAgent();
  std::mt19937 random(26);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(1, 40);
  std::unique_ptr<RawConnection> connection;
  for (int i = 0; i < 10000; ++i) {
    // Percent-encoded random bytes: every path a client could name, decoded
    // to slashes, dots, quotes, line feeds and invalid UTF-8 alike.
    std::string path = "/";
    for (int n = length(random); n > 0; --n) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", byte(random));
      path += hex;
    }
    if (!connection) connection = std::make_unique<RawConnection>(port_);
    ASSERT_TRUE(connection->connected());
    const RawConnection::Reply reply =
        connection->Exchange("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_NE(reply.result_int(), 0) << path;
    if (!reply.keep_alive()) connection.reset();
  }

  HTTPReply r = Call("GET", "/metrics");
  ASSERT_EQ(r.status, 200);
  const std::set<std::string_view> routes(ControlMetrics::kRoutes.begin(),
                                          ControlMetrics::kRoutes.end());
  const std::set<std::string_view> codes(ControlMetrics::kCodes.begin(),
                                         ControlMetrics::kCodes.end());
  std::uint64_t counted = 0;
  int series = 0;
  for (const std::string& line : Lines(r.body)) {
    if (!line.starts_with("corbastrine_control_requests_total")) continue;
    const std::optional<Sample> sample = ParseSample(line);
    ASSERT_TRUE(sample) << line;
    ASSERT_EQ(sample->labels.size(), 2u) << line;
    EXPECT_EQ(sample->labels[0].first, "route");
    EXPECT_TRUE(routes.contains(sample->labels[0].second)) << line;
    EXPECT_EQ(sample->labels[1].first, "code");
    EXPECT_TRUE(codes.contains(sample->labels[1].second)) << line;
    counted += std::stoull(sample->value);
    ++series;
  }
  EXPECT_GE(counted, 10000u);
  EXPECT_LE(series, static_cast<int>(routes.size() * codes.size()));
  EXPECT_LT(r.body.size(), 16u * 1024) << "the page grew with the paths asked for";
}

TEST_F(MetricsEndpointTest, NoSettingOrSecretInTheSeriesOrTheHealthAnswer) {
  config::Config cfg = config::DefaultConfig();
  cfg.NodeID = "node-id-7f3a";
  cfg.Token = "token-9c1d";
  cfg.Payout = "payout-2b8e";
  cfg.API.BaseURL = "http://operator:password-5e4f@127.0.0.1:" + std::to_string(ClosedPort());
  ASSERT_TRUE(config::Save(cfg_path_, cfg));
  worker::RunnerOptions runner_options;
  runner_options.period = std::chrono::milliseconds(20);
  runner_options.min_spacing = std::chrono::milliseconds(0);
  runner_options.after_exchange = exchanges_.Callback();
  StartAgent(std::move(runner_options));
  ASSERT_TRUE(runner_->Start());
  // Five exchanges are four intervals in: past the three a start is given.
  ASSERT_TRUE(exchanges_.WaitFor(5));
  const HTTPReply metrics = Call("GET", "/metrics");
  const HTTPReply health = Call("GET", "/health");
  ASSERT_EQ(metrics.status, 200);
  EXPECT_EQ(health.status, 503);
  EXPECT_THAT(health.body,
              ::testing::StartsWith(
                  "no successful exchange for 0 s: connect: no connection to 127.0.0.1 port "));
  EXPECT_EQ(std::ranges::count(health.body, '\n'), 1) << health.body;
  std::string key = test_support::ReadFile(dir_.File("etc/control.key"));
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
  for (const std::string& secret :
       {std::string("node-id-7f3a"), std::string("token-9c1d"), std::string("payout-2b8e"),
        std::string("password-5e4f"), key}) {
    EXPECT_THAT(metrics.body, Not(HasSubstr(secret)));
    EXPECT_THAT(health.body, Not(HasSubstr(secret))) << health.body;
  }
}

}  // namespace
}  // namespace corbastrine::controlapi
