// Linux: systemd starts the agent as an ordinary process, so there is no
// service manager to connect to, and it holds the port itself
// (corbastrine.socket).
#include "internal/service/service_manager.h"

namespace corbastrine::service {

std::optional<int> RunAsService(const HolderOptions&) { return std::nullopt; }

std::optional<int> RunHeld(Starter) { return std::nullopt; }

}  // namespace corbastrine::service
