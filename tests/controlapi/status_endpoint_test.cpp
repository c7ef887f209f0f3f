// GET /status: the node's whole state as one JSON object.
#include "internal/controlapi/status_endpoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "internal/config/config_cache.h"
#include "internal/config/config_file.h"
#include "internal/platform/process/processors.h"
#include "internal/timefmt/parse_rfc3339.h"
#include "internal/timefmt/timestamp.h"
#include "tests/controlapi/agent_fixture.h"
#include "tests/support/exchange_count.h"
#include "tests/support/job_service.h"

namespace corbastrine::controlapi {
namespace {

namespace json = boost::json;
using test_support::AgentFixture;
using test_support::HTTPReply;
using test_support::WriteFile;
using StatusReportTest = AgentFixture;

json::object StatusOf(HTTPReply r) {
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-type"], "application/json");
  return json::parse(r.body).as_object();
}

TEST_F(StatusReportTest, BeforeTheFirstExchangeTheWholeReplyIsExact) {
  config::Config cfg = config::DefaultConfig();
  cfg.NodeID = "alpha";
  cfg.Token = "s3cret-token";
  cfg.API.BaseURL = "https://jobs.test";
  ASSERT_TRUE(config::Save(cfg_path_, cfg));
  StubNvidiaSmi("NVIDIA T4, 15360 MiB\n");
  StartAgent();

  HTTPReply r = Call("GET", "/status");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-type"], "application/json");
  const std::string cores = std::to_string(platform::AvailableProcessors());
  const std::string platform(platform::TargetPlatform());
  EXPECT_EQ(r.body, R"({
  "config": {
    "node_id": "alpha",
    "token": "",
    "payout_address": "",
    "cpu": {
      "cap": 0.5
    },
    "gpu": {
      "enabled": false,
      "vendor": "unknown",
      "model": "unknown"
    },
    "api": {
      "base_url": "https://jobs.test"
    }
  },
  "hw": {
    "platform": ")" + platform +
                        R"(",
    "cpu": {
      "cores": )" + cores +
                        R"(
    },
    "gpu": {
      "present": true,
      "vendor": "nvidia",
      "model": "NVIDIA T4",
      "vram_mb": 15360
    }
  },
  "last_err": null,
  "last_http": null,
  "last_job": "",
  "last_poll": null,
  "next_poll": null,
  "node_id": "alpha",
  "online": false,
  "platform": ")" + platform +
                        R"(",
  "problem": null,
  "running": false,
  "started_at": "0001-01-01T00:00:00Z",
  "state": "offline"
}
)");
  EXPECT_EQ(r.body.find("s3cret"), std::string::npos);
}

// Every account may read /status: a password in the base URL is masked as
// the log masks it, whether the URL parses or not; the rest is kept.
TEST_F(StatusReportTest, APasswordInTheBaseURLIsNeverShown) {
  struct Case {
    std::string url;
    std::string shown_part;  // kept in what /status shows
  };
  const std::vector<Case> cases = {
      {"http://user:s3cret@jobs.test/api", "user:***@jobs.test/api"},
      {"https://:s3cret@jobs.test", "***@jobs.test"},
      {"http://user:s3%40cret@jobs.test:8443/", "@jobs.test:8443/"},
      {"ftp://user:s3cret@jobs.test/", "***@jobs.test/"},
      // Strings the client's parser reads as having no password, or cannot
      // read: all between the scheme and the last '@' goes, when it holds a
      // ':'.
      {"http://user:s3cret@jobs test/", "http://***@jobs test/"},
      {"http://user:s3/cr@et@jobs.test/", "http://***@jobs.test/"},
      {"user:s3cret@jobs.test", "***@jobs.test"},
      // Nothing to mask.
      {"http://user@jobs.test/", "http://user@jobs.test/"},
  };

  config::Config cfg = config::DefaultConfig();
  ASSERT_TRUE(config::Save(cfg_path_, cfg));
  StartAgent();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    cfg.API.BaseURL = c.url;
    ASSERT_TRUE(config::Save(cfg_path_, cfg));
    const HTTPReply r = Call("GET", "/status");
    EXPECT_EQ(r.body.find("s3"), std::string::npos) << r.body;
    const json::object status = StatusOf(r);
    const std::string shown(
        status.at("config").as_object().at("api").as_object().at("base_url").as_string());
    EXPECT_NE(shown.find(c.shown_part), std::string::npos) << shown;
  }
}

TEST_F(StatusReportTest, WithoutALoadableConfigurationTheRestIsStillReported) {
  StartAgent();
  std::filesystem::create_directories(std::filesystem::path(cfg_path_).parent_path());
  for (const char* content : {"", "{not json"}) {
    if (*content) WriteFile(cfg_path_, content);
    json::object status = StatusOf(Call("GET", "/status"));
    EXPECT_TRUE(status["config"].is_null());
    EXPECT_EQ(status["node_id"], "");
    EXPECT_EQ(status["hw"].as_object()["gpu"].as_object()["present"], false);
    EXPECT_EQ(status["platform"], std::string(platform::TargetPlatform()).c_str());
  }
}

TEST_F(StatusReportTest, ReflectsTheStateCellsAndTheRunner) {
  StartAgent();
  state_.LastErr.Store("http 503: <busy> & more");
  state_.LastHTTP.Store(503);
  state_.LastJobID.Store("j-1");
  state_.LastPoll.Store({.unix_nanos = 1765786580'500000000, .utc_offset_seconds = 3600});
  state_.StartedAt.store(1765786500'900000000);

  HTTPReply r = Call("POST", "/status");
  EXPECT_NE(r.body.find(R"("last_err": "http 503: \u003cbusy\u003e \u0026 more")"),
            std::string::npos);
  json::object status = StatusOf(r);
  EXPECT_EQ(status["last_http"], 503);
  EXPECT_EQ(status["last_job"], "j-1");
  EXPECT_EQ(status["last_poll"], "2025-12-15T09:16:20.5+01:00");
  EXPECT_EQ(status["started_at"], "2025-12-15T08:15:00Z");

  Call("POST", "/start");
  status = StatusOf(Call("GET", "/status"));
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["state"], "running");

  Call("POST", "/stop");
  status = StatusOf(Call("GET", "/status"));
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(status["state"], "offline");
  EXPECT_EQ(status["online"], false);
}

// A wait the job service asked for shows wherever the state does, outlasts a
// settings change and ends with a stop.
TEST_F(StatusReportTest, AWaitTheServiceAskedForShowsInStatusHealthAndMetrics) {
  test_support::JobService service;
  test_support::Reply busy = test_support::Reply::Status(503, "busy");
  busy.headers.emplace_back("Retry-After", "120");
  service.RespondAlways(busy);
  config::Config cfg = config::DefaultConfig();
  cfg.API.BaseURL = service.HTTPURL();
  ASSERT_TRUE(config::Save(cfg_path_, cfg));
  test_support::ExchangeCount exchanges;
  worker::RunnerOptions options;
  options.after_exchange = exchanges.Callback();
  options.random_share = [](std::chrono::nanoseconds) { return std::chrono::seconds(3); };
  StartAgent(std::move(options));
  const std::int64_t before = timefmt::Now().unix_nanos / 1'000'000'000;
  ASSERT_EQ(Call("POST", "/start").status, 200);
  ASSERT_TRUE(exchanges.WaitFor(1));

  json::object status = StatusOf(Call("GET", "/status"));
  ASSERT_TRUE(status["next_poll"].is_object());
  json::object next = status["next_poll"].as_object();
  EXPECT_EQ(next["asked_by_service"], true);
  const std::string at(next["at"].as_string());
  const std::optional<std::int64_t> at_seconds = timefmt::ParseRFC3339Seconds(at);
  ASSERT_TRUE(at_seconds.has_value()) << at;
  EXPECT_GE(*at_seconds, before + 122);
  EXPECT_LE(*at_seconds, timefmt::Now().unix_nanos / 1'000'000'000 + 123);

  const HTTPReply health = Call("GET", "/health");
  EXPECT_EQ(health.status, 200);
  // The reply that asked for the wait is named after it.
  const std::string waits = "ok: asked by the job service to wait until " + at + "; service: ";
  EXPECT_EQ(health.body.substr(0, waits.size()), waits);
  const std::string metrics = Call("GET", "/metrics").body;
  EXPECT_NE(metrics.find("\ncorbastrine_next_poll_timestamp_seconds "), std::string::npos);
  EXPECT_NE(metrics.find(R"(corbastrine_busy_replies_total{code="503",wait="obeyed"} 1)"),
            std::string::npos);

  // A settings change does not cut the wait short: the service asked for it.
  ASSERT_EQ(Call("POST", "/config", R"({"node_id": "beta"})").status, 200);
  EXPECT_EQ(StatusOf(Call("GET", "/status"))["next_poll"].as_object()["at"], at.c_str());

  ASSERT_EQ(Call("POST", "/stop").status, 200);
  EXPECT_TRUE(StatusOf(Call("GET", "/status"))["next_poll"].is_null());
  EXPECT_EQ(Call("GET", "/metrics").body.find("corbastrine_next_poll_timestamp_seconds "),
            std::string::npos);
  EXPECT_EQ(service.Requests().size(), 1u);
}

// One reply never contradicts itself, however the runner flips while it is
// built: "state" follows "running".
TEST_F(StatusReportTest, StateAgreesWithRunningWhileTheRunnerFlips) {
  // No configuration file: every exchange ends at its load, contacting
  // nothing.
  worker::RunnerOptions options;
  options.jobs_dir = dir_.File("jobs");
  auto runner = worker::Runner::New(cfg_path_, state_, std::move(options));
  config::ConfigCache cache(cfg_path_);
  const hwdetect::HWInfo hw;
  std::atomic<bool> done{false};
  std::thread flipper([&] {
    while (!done.load()) {
      EXPECT_TRUE(runner->Start());
      runner->Stop();
    }
  });
  int disagreements = 0;
  for (int i = 0; i < 50000; ++i) {
    const httpserver::Response r = HandleStatus({cache, hw, *runner, state_});
    json::object status = json::parse(r.body).as_object();
    const bool running = status["running"].as_bool();
    if (status["state"] != (running ? "running" : "offline")) ++disagreements;
  }
  done = true;
  flipper.join();
  EXPECT_EQ(disagreements, 0);
}

}  // namespace
}  // namespace corbastrine::controlapi
