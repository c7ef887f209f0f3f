#include "cmd/corbastrine/startup.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "cmd/corbastrine/defaults.h"
#include "internal/config/config.h"
#include "internal/config/config_file.h"
#include "internal/logging/logger.h"
#include "internal/platform/files/files.h"
#include "internal/platform/files/system_path.h"
#include "internal/platform/network/listen_socket.h"
#include "internal/platform/process/environment.h"
#include "internal/service/service_watchdog.h"

namespace corbastrine::cmd {

void Node::Stop() {
  heartbeat.reset();
  runner->Stop();
  // Waits for the configuration updates under way to finish their save.
  control.reset();
}

std::unique_ptr<Node> StartNode(service::StartEvents events) {
  // Under systemd the port is bound by corbastrine.socket, on both loopback
  // addresses, and handed over, so that it stays bound while the agent
  // restarts. Taken first: taking it
  // changes the environment, which no other thread may be reading yet.
  const base::Result<std::vector<std::uintptr_t>> listeners = platform::TakeServiceListeners(2);
  if (!listeners) logging::Fatal("listen tcp: " + listeners.error().message);
  const std::string cfg_path = ConfigPath();
  // A missing file is seeded with the defaults; an existing one is left as it
  // is, even when malformed. A failed seed is not fatal: each poll then
  // reports the load failure.
  if (!platform::HasFileStatus(cfg_path)) (void)config::Save(cfg_path, config::DefaultConfig());

  auto node = std::make_unique<Node>();
  worker::RunnerOptions runner_options;
  runner_options.jobs_dir = platform::OnSystemDrive(kJobsDir);
  // Each exchange is counted for /metrics and /health and kept for the day's history.
  runner_options.on_exchange = [polls = &node->polls,
                                history = &node->history](const worker::Exchange& e) {
    polls->Record(e);
    history->Record(e);
  };
  node->runner = worker::Runner::New(cfg_path, node->state, std::move(runner_options));

  controlapi::AgentOptions agent_options;
  agent_options.log_path = platform::OnSystemDrive(kLogPath);
  agent_options.address = kControlAddress;
  agent_options.more_addresses = {kControlAddressIPv6};
  agent_options.port = kControlPort;
  agent_options.listeners = *listeners;
  agent_options.version = kVersion;
  agent_options.polls = &node->polls;
  agent_options.history = &node->history;
  // Once the port listens: a systemd unit hears that the agent is ready (and
  // its watchdog is fed from then on), a Windows service that it runs.
  agent_options.on_listening = [node = node.get(), listening = events.listening,
                                address = agent_options.address](std::uint16_t port) {
    node->heartbeat = service::AnnounceReady(*node->control, *node->runner);
    if (listening) listening("Agent listening on " + address + ":" + std::to_string(port));
  };
  // Probes the hardware.
  node->control =
      controlapi::Agent::New(cfg_path, *node->runner, node->state, std::move(agent_options));
  // The first poll at once. Should the loop's thread not start, the agent
  // still serves, showing polling stopped, and a later /start tries again.
  if (base::Status started = node->runner->Start(); !started) {
    logging::Log(started.error().message);
  }
  logging::Log(kStartLine);
  if (events.started) events.started(kStartLine);
  return node;
}

}  // namespace corbastrine::cmd
