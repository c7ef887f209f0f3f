// Running as the system's service, when the system's service manager started
// the program: on Windows the Service Control Manager. Elsewhere (systemd
// runs the agent as a plain process) a program is never started that way.
//
// Example:
//   if (std::optional<int> status = service::RunAsService(StartNode)) return *status;
//   // not started by the service manager: run as a console program
#pragma once

#include <optional>

#include "internal/service/service_run.h"

namespace corbastrine::service {

// The service's name, as installed.
inline constexpr const char* kServiceName = "corbastrine";

// Runs the program as the service until it is stopped and returns the
// process's exit status; nothing, at once, when the program was not started
// by the service manager.
std::optional<int> RunAsService(Starter start);

}  // namespace corbastrine::service
