// Linux: systemd starts the agent as an ordinary process, so there is no
// service manager to connect to.
#include "internal/service/service_manager.h"

namespace corbastrine::service {

std::optional<int> RunAsService(Starter) { return std::nullopt; }

}  // namespace corbastrine::service
