// corbastrine: keeps this machine enrolled as a worker node of the job
// service and serves the local control API. Takes no arguments; runs until
// it is terminated or the control API cannot be served (exit status 1).
#include <memory>
#include <optional>
#include <string>

#include "internal/agent/agent.h"
#include "internal/agent/service_watchdog.h"
#include "internal/config/config.h"
#include "internal/config/config_file.h"
#include "internal/logging/logger.h"
#include "internal/platform/environment.h"
#include "internal/platform/files.h"
#include "internal/platform/process_setup.h"
#include "internal/platform/processors.h"
#include "internal/worker/runner.h"
#include "internal/worker/state.h"

namespace {

constexpr const char* kDefaultConfigPath = "/etc/velta/corbastrine/config.json";

std::string ConfigPath() {
  const std::optional<std::string> from_env =
      corbastrine::platform::GetEnvironmentValue("VELTA_CORBASTRINE_CONFIG");
  return from_env && !from_env->empty() ? *from_env : kDefaultConfigPath;
}

}  // namespace

int main() {
  using namespace corbastrine;
  platform::PrepareProcess();
  (void)platform::AvailableProcessors();  // counted as the process starts

  const std::string cfg_path = ConfigPath();
  // A missing file is seeded with the defaults; an existing one is left as it
  // is, even when malformed. A failed seed is not fatal: each poll then
  // reports the load failure.
  if (!platform::HasFileStatus(cfg_path)) {
    const config::Config defaults = config::DefaultConfig();
    (void)config::Save(cfg_path, &defaults);
  }

  worker::State state;
  auto runner = worker::Runner::New(cfg_path, state);
  // Under systemd: ready once the port listens, and a watchdog fed while the
  // agent makes progress.
  std::unique_ptr<agent::Agent> control;
  std::unique_ptr<agent::Heartbeat> heartbeat;
  agent::AgentOptions options;
  options.on_listening = [&](std::uint16_t) {
    heartbeat = agent::AnnounceReady(*control, *runner);
  };
  // The agent probes the hardware.
  control = agent::Agent::New(cfg_path, *runner, state, std::move(options));
  (void)runner->Start();  // first poll at once
  logging::Log("Velta Corbastrine vNext starting");

  const base::Status served = control->Start();
  logging::Fatal(served ? "http: Server closed" : served.error().message);
}
