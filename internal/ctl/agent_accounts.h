// Whom the command line takes for the agent at the other end of a
// connection, besides root (LocalSystem) and its own account, before it
// sends the control key or a token there.
//   Linux: also the owner of the settings folder and of the control key, the
//   agent's own account as packaged (who owns them can steer the agent
//   through them anyway).
//   Windows: only the service's process and its virtual account
//   (NT SERVICE\<service>). Owning a folder proves nothing there: a folder
//   made under a drive's root inherits "Authenticated Users: Modify", so any
//   signed-in user could move the settings folder aside and own a new one.
//
// Example:
//   platform::ExpectedServer who = AgentAccounts(config_path, key_path, "corbastrine");
#pragma once

#include <string>

#include "internal/platform/network/peer_account.h"

namespace corbastrine::ctl {

platform::ExpectedServer AgentAccounts(const std::string& config_path, const std::string& key_path,
                                       const std::string& service);

}  // namespace corbastrine::ctl
