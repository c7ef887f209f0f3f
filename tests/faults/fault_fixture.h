// What the fault tests share: the agent on a free port with its runner
// polling a job service stand-in, a count of the runner's exchanges to wait
// on, and /status read as JSON.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/config/config.h"
#include "internal/config/config_file.h"
#include "internal/httpclient/http_client.h"
#include "internal/timefmt/timestamp.h"
#include "internal/worker/runner.h"
#include "tests/controlapi/agent_fixture.h"
#include "tests/support/exchange_count.h"
#include "tests/support/job_service.h"

namespace corbastrine::test_support {

class FaultFixture : public AgentFixture {
 protected:
  struct Polling {
    std::chrono::milliseconds period{100};
    std::chrono::milliseconds request_timeout{20000};
    // Authority the runner's client trusts; the service's own by default.
    std::string ca_file = {};
  };

  // Writes a configuration pointing at `base_url`, starts the agent, and
  // starts its runner.
  void StartPolling(const std::string& base_url, Polling polling) {
    config::Config cfg = config::DefaultConfig();
    cfg.NodeID = "alpha";
    cfg.API.BaseURL = base_url;
    ASSERT_TRUE(config::Save(cfg_path_, cfg));

    worker::RunnerOptions options;
    options.period = polling.period;
    options.request_timeout = polling.request_timeout;
    httpclient::TLSTrust trust;
    trust.ca_file = polling.ca_file.empty() ? service_.CAFile() : polling.ca_file;
    options.client = httpclient::NewHTTPClient(trust);
    options.after_exchange = [this, count = exchanges_.Callback()] {
      {
        std::lock_guard lock(poll_times_mutex_);
        poll_times_.push_back(state_.LastPoll.Load());
      }
      count();
    };
    StartAgent(std::move(options));
    ASSERT_TRUE(runner_->Start());
  }
  void StartPolling() { StartPolling(service_.HTTPURL(), Polling{}); }

  // GET /status, decoded; an empty object when it did not answer 200 with
  // JSON.
  boost::json::object Status() {
    const HTTPReply reply = Call("GET", "/status");
    EXPECT_EQ(reply.status, 200) << reply.error;
    boost::system::error_code ec;
    boost::json::value value = boost::json::parse(reply.body, ec);
    EXPECT_FALSE(ec) << reply.body;
    return !ec && value.is_object() ? value.get_object() : boost::json::object();
  }

  // LastPoll as each exchange left it, in order (null before any call).
  std::vector<std::shared_ptr<const timefmt::Timestamp>> PollTimes() {
    std::lock_guard lock(poll_times_mutex_);
    return poll_times_;
  }

  JobService service_;
  ExchangeCount exchanges_;

 private:
  std::mutex poll_times_mutex_;
  std::vector<std::shared_ptr<const timefmt::Timestamp>> poll_times_;
};

}  // namespace corbastrine::test_support
