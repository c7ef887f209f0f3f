// What the poll tests share: a job service on loopback, a configuration file
// in a temporary folder pointing at it, and a State.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stop_token>
#include <string>

#include "internal/config/config.h"
#include "internal/config/config_file.h"
#include "internal/httpclient/http_client.h"
#include "internal/worker/runner.h"
#include "internal/worker/state.h"
#include "tests/support/job_service.h"
#include "tests/support/temp_dir.h"

namespace corbastrine::worker {

// Reaches the runner's single exchange.
class RunnerTestPeer {
 public:
  static base::Status PollOnce(Runner& runner) {
    return runner.pollOnce(std::stop_token(), runner.generation_);
  }
};

class PollTest : public ::testing::Test {
 protected:
  PollTest() {
    cfg_.NodeID = "alpha";
    cfg_.Token = "secret-token";
    cfg_.API.BaseURL = service_.HTTPURL();
  }

  // The service over HTTPS where the stand-in serves it; over plain HTTP in
  // the Windows build, whose stand-in has no TLS.
  std::string SecureURL() const {
    return test_support::JobService::HasHttps() ? service_.HTTPSURL() : service_.HTTPURL();
  }

  // Writes cfg_ to the configuration file.
  void SaveConfig() { ASSERT_TRUE(config::Save(cfg_path_, cfg_)); }

  // A runner on the configuration file, trusting the service's certificate.
  std::unique_ptr<Runner> NewRunner(RunnerOptions options = {}) {
    options.jobs_dir = jobs_dir_;
    httpclient::TLSTrust trust;
    trust.ca_file = service_.CAFile();
    options.client = httpclient::NewHTTPClient(trust);
    return Runner::New(cfg_path_, state_, std::move(options));
  }

  test_support::JobService service_;
  test_support::TempDir dir_;
  const std::string cfg_path_ = dir_.File("config.json");
  const std::string jobs_dir_ = dir_.File("lib/jobs");
  config::Config cfg_ = config::DefaultConfig();
  State state_;
};

// The value of a cell, or `absent` when it was never written.
template <class T>
T ValueOr(const AtomicCell<T>& cell, T absent) {
  auto value = cell.Load();
  return value ? *value : absent;
}

}  // namespace corbastrine::worker
