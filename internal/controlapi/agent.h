// The control service: the agent's loopback HTTP API through which the
// machine's operator watches and steers the node. Its routes and their
// endpoints are here, one file each (status_endpoint.h, config_endpoint.h,
// start_stop_endpoints.h, logs_endpoint.h, history_endpoint.h, and the local
// page's page_endpoints.h); who may use them is in access/.
//
// Example:
//   auto agent = controlapi::Agent::New(cfg_path, *runner, state);  // probes hardware
//   base::Status served = agent->Serve();  // fails, or succeeds after Shutdown
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/base/mutex.h"
#include "internal/config/config_cache.h"
#include "internal/controlapi/control_metrics.h"
#include "internal/controlapi/history/history_worker.h"
#include "internal/diagnosis/shared_diagnosis.h"
#include "internal/history/history.h"
#include "internal/httpclient/http_client.h"
#include "internal/httpserver/http_server.h"
#include "internal/hwdetect/hwinfo.h"
#include "internal/hwdetect/shared_probe.h"
#include "internal/logging/log_file.h"
#include "internal/metrics/poll_metrics.h"
#include "internal/platform/network/peer_account.h"
#include "internal/platform/process/hangup_watch.h"
#include "internal/worker/runner.h"
#include "internal/worker/state.h"

namespace corbastrine::controlapi {

struct AgentOptions {
  std::string log_path;  // required
  std::string address = "127.0.0.1";
  // Served on the same port as `address` where the system has them (the
  // IPv6 loopback; see httpserver::ServerOptions::more_addresses).
  std::vector<std::string> more_addresses = {};
  std::uint16_t port = 0;  // 0 picks a free port
  // For the probe at construction and the one of each configuration update.
  hwdetect::ProbeOptions probe = hwdetect::ProbeOptions::FromEnvironment();
  // Called once the address is bound, with the port (tests).
  std::function<void(std::uint16_t)> on_listening;
  // The control key's file (control_key.h); empty: control.key in the
  // configuration file's folder.
  std::string control_key_path = {};
  // Sockets the service manager holds on the addresses and `port`
  // (platform::TakeServiceListeners), served instead of binding them.
  std::vector<std::uintptr_t> listeners = {};
  // The day's history that /history and the page show; none: always empty.
  // It must outlive the agent.
  const history::History* history = nullptr;
  // The control server's limits (tests shorten them); its addresses, port,
  // body limit, gate and listeners are the agent's own.
  httpserver::ServerOptions server = {};
  // For /metrics: the build's version, and the counts of the node's
  // exchanges, fed by the runner's on_exchange; it must outlive the agent.
  // Without it the poll series stay at zero.
  std::string version = {};
  const metrics::PollMetrics* polls = nullptr;
  // Who is behind a connection's client end (AccessControl::identify);
  // tests stand in for a system that names no caller.
  std::function<std::optional<platform::PeerAccount>(const platform::TCPConnection&)> identify =
      platform::FindPeerAccount;
  // For the connection check (/doctor): the trust the runner's client has,
  // how long a check's result is shared, and how long its one real poll is
  // waited for.
  httpclient::TLSTrust trust = httpclient::TLSTrust::FromEnvironment();
  std::chrono::milliseconds doctor_reuse{10000};
  std::chrono::milliseconds doctor_poll_limit{25000};
};

class Agent {
 public:
  // Probes the hardware once; /status shows that result for the agent's life.
  static std::unique_ptr<Agent> New(std::string cfg_path, worker::Runner& runner,
                                    worker::State& state, AgentOptions options = {});

  // Sends the log to standard output and the log file (opened again on each
  // hangup, for rotation), then serves the control API; returns only when
  // serving has failed (the failure) or Shutdown was called (success).
  [[nodiscard]] base::Status Serve();
  // Ends Serve from another thread: the Windows service's stop, and tests.
  void Shutdown();
  // The control server's liveness probe (see HTTPServer::ProbeIO).
  std::optional<std::chrono::steady_clock::time_point> ProbeIO();

  // Gives standard error back the log and closes the log file (tests).
  ~Agent() = default;
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

 private:
  Agent(std::string cfg_path, worker::Runner& runner, worker::State& state, AgentOptions options);

  const std::string cfg_path_;
  const hwdetect::HWInfo hw_;  // probed once, never refreshed
  worker::Runner& runner_;
  worker::State& state_;
  const AgentOptions options_;
  // The configuration as /status shows it, read again only when it changed.
  config::ConfigCache status_config_{cfg_path_};
  // The probes of configuration updates; updates that arrive together share one.
  hwdetect::SharedProbe update_probe_{options_.probe};
  // Serialises configuration updates from load to save.
  base::Mutex mu_;
  // What to log about the control key once the log is set up.
  std::string control_key_note_;
  std::string page_key_note_;  // the same for the page key
  logging::LogFile log_file_{options_.log_path};
  std::unique_ptr<platform::HangupWatch> hangup_watch_;  // from Serve on
  // What /metrics shows; the control counts outlive the server that feeds
  // them.
  metrics::PollMetrics no_polls_;
  const metrics::PollMetrics& polls_{options_.polls != nullptr ? *options_.polls : no_polls_};
  // Made once the routes are known, before the server.
  std::optional<ControlMetrics> control_metrics_;
  // Stands in for AgentOptions::history when none is given.
  history::History no_history_{1};
  const history::History& history() const {
    return options_.history != nullptr ? *options_.history : no_history_;
  }
  std::unique_ptr<httpserver::HTTPServer> server_;
  // After the server, so that it ends first once serving has ended: a check
  // under way answers its callers while the server still stands.
  diagnosis::SharedDiagnosis doctor_;
  // Builds /history's replies. After the server, so that it ends first: a
  // reply it gives goes to the server's I/O context, which must still be
  // there.
  HistoryWorker history_worker_;
};

}  // namespace corbastrine::controlapi
