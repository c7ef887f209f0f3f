// An agent serving on a free loopback port, with its configuration, log and
// jobs folder in a temporary directory and the hardware probe pointed at a
// folder the test fills with a stub nvidia-smi (or leaves empty). Requests
// carry the agent's control key, as a tool of any account would send it, so
// that what they test does not hang on who runs the tests (who may change
// the node is tested on its own: access_rule_test, http_server_test, e2e).
#pragma once

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <future>
#include <memory>
#include <string>
#include <thread>

#include "internal/controlapi/agent.h"
#include "internal/history/history.h"
#include "internal/metrics/poll_metrics.h"
#include "internal/worker/runner.h"
#include "internal/worker/state.h"
#include "tests/support/http_call.h"
#include "tests/support/stub_tool.h"
#include "tests/support/temp_dir.h"

namespace corbastrine::test_support {

class AgentFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(tools_dir());
    cfg_path_ = dir_.File("etc/config.json");
    log_path_ = dir_.File("log/agent.log");
  }

  void TearDown() override { StopAgent(); }

  // Creates the runner and the agent (probing the stub tools) and serves.
  void StartAgent(worker::RunnerOptions runner_options = {}) {
    if (runner_options.jobs_dir == worker::RunnerOptions{}.jobs_dir) {
      runner_options.jobs_dir = dir_.File("jobs");
    }
    if (!runner_options.on_exchange) {
      runner_options.on_exchange = [this](const worker::Exchange& e) {
        polls_.Record(e);
        history_.Record(e);
      };
    }
    runner_ = worker::Runner::New(cfg_path_, state_, std::move(runner_options));
    std::promise<std::uint16_t> bound;
    controlapi::AgentOptions options;
    options.log_path = log_path_;
    options.port = 0;
    options.probe.search_path = tools_dir().string();
    options.on_listening = [&bound](std::uint16_t port) { bound.set_value(port); };
    options.server = server_options_;
    options.version = "test-version";
    options.polls = &polls_;
    options.history = &history_;
    options.control_key_path = control_key_path_;
    if (finds_no_account_) options.identify = nullptr;
    options.trust = trust_;
    agent_ = controlapi::Agent::New(cfg_path_, *runner_, state_, std::move(options));
    auto port = bound.get_future();
    serving_ = std::thread([this] { served_ = agent_->Serve(); });
    port_ = port.get();
  }

  void StopAgent() {
    if (!agent_) return;
    agent_->Shutdown();
    serving_.join();
    runner_->Stop();
    agent_.reset();
    runner_.reset();
  }

  // Puts an nvidia-smi on the probe's search path that prints `output` and
  // exits with `status`.
  void StubNvidiaSmi(const std::string& output, int status = 0) {
#ifdef _WIN32
    WriteStubProgram(tools_dir(), "nvidia-smi", {.output = output, .exit_code = status});
#else
    const auto path = tools_dir() / "nvidia-smi";
    WriteFile(path,
              "#!/bin/sh\nprintf '%s' '" + output + "'\nexit " + std::to_string(status) + "\n");
    ::chmod(path.c_str(), 0755);
#endif
  }

  HTTPReply Call(const std::string& method, const std::string& target, const std::string& body = "",
                 std::vector<std::pair<std::string, std::string>> headers = {}) {
    std::string key =
        ReadFile(control_key_path_.empty() ? dir_.File("etc/control.key") : control_key_path_);
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
    headers.emplace_back("Authorization", "Bearer " + key);
    return HTTPCall(method, "http://127.0.0.1:" + std::to_string(port_) + target, body, headers);
  }

  std::filesystem::path tools_dir() const { return dir_.path() / "bin"; }

  TempDir dir_;
  std::string cfg_path_;
  std::string log_path_;
  // The control server's limits; set before StartAgent.
  httpserver::ServerOptions server_options_;
  // The control key's file; empty: beside the configuration. Set before
  // StartAgent.
  std::string control_key_path_;
  // Whether the agent, as the Windows service does of other accounts'
  // clients, never finds whose a connection is. Set before StartAgent.
  bool finds_no_account_ = false;
  // The trust of the connection check (/doctor); set before StartAgent.
  httpclient::TLSTrust trust_;
  worker::State state_;
  // What /metrics and /health show of the runner's exchanges.
  metrics::PollMetrics polls_;
  history::History history_;
  std::unique_ptr<worker::Runner> runner_;
  std::unique_ptr<controlapi::Agent> agent_;
  std::thread serving_;
  base::Status served_;
  std::uint16_t port_ = 0;
};

}  // namespace corbastrine::test_support
