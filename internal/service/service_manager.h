// Running as the system's service, when the system's service manager started
// the program: on Windows the Service Control Manager. Elsewhere (systemd
// runs the agent as a plain process) a program is never started that way.
//
// On Windows the service's process is a small holder: it binds the control
// port itself, runs the agent as its child (the same program, handed the
// listening sockets), starts the agent again when it dies, and passes a stop
// on; so the port is never free while the agent restarts.
//
// Example:
//   if (std::optional<int> status = service::RunHeld(StartNode)) return *status;
//   if (std::optional<int> status = service::RunAsService(holder_options)) return *status;
//   // neither: run as a console program
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/service/service_run.h"

namespace corbastrine::service {

// The service's name, as installed.
inline constexpr const char* kServiceName = "corbastrine";

// What the holder binds, and where it logs (a port it cannot bind, the
// agent's restarts).
struct HolderOptions {
  // The first must be bound; the others where the system has them.
  std::vector<std::string> addresses;
  std::uint16_t port = 0;
  std::string log_path;
};

// Runs the program as the service until it is stopped and returns the
// process's exit status; nothing, at once, when the program was not started
// by the service manager.
std::optional<int> RunAsService(const HolderOptions& options);

// Runs the agent as the holder's child, until the holder asks it to stop or
// ends, and returns its exit status; nothing, at once, when the program was
// not started so.
std::optional<int> RunHeld(Starter start);

}  // namespace corbastrine::service
