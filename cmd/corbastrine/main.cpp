// corbastrine: keeps this machine enrolled as a worker node of the job
// service and serves the local control API. Takes no arguments; runs until
// it is terminated or the control API cannot be served (exit status 1).
// Started by Windows' Service Control Manager, the same program runs as the
// service "corbastrine" until the manager stops it: it holds the control
// port and runs itself again as the agent, its child, which serves there.
#include <memory>
#include <optional>
#include <utility>

#include "cmd/corbastrine/defaults.h"
#include "cmd/corbastrine/startup.h"
#include "internal/logging/logger.h"
#include "internal/platform/files/system_path.h"
#include "internal/platform/process/process_setup.h"
#include "internal/platform/process/processors.h"
#include "internal/service/service_manager.h"

int main() {
  using namespace corbastrine;
  platform::PrepareProcess();
  (void)platform::AvailableProcessors();  // counted as the process starts

  if (const std::optional<int> status =
          service::RunHeld([](service::StartEvents events) -> std::unique_ptr<service::Hosted> {
            return cmd::StartNode(std::move(events));
          })) {
    return *status;
  }
  if (const std::optional<int> status = service::RunAsService({
          .addresses = {cmd::kControlAddress, cmd::kControlAddressIPv6},
          .port = cmd::kControlPort,
          .log_path = platform::OnSystemDrive(cmd::kLogPath),
      })) {
    return *status;
  }

  const std::unique_ptr<cmd::Node> node = cmd::StartNode();
  const base::Status served = node->Serve();
  if (served) return 0;  // shut down in order
  logging::Fatal(served.error().message);
}
