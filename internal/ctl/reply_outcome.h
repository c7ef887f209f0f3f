// How a command ends once its request has been sent: the exit status a reply
// (or its absence) gives, with the line that says why on standard error.
//
// Example:
//   base::Result<AgentReply> reply = session.client.Call("POST", "/stop");
//   if (reply && reply->status == 200) return ExitCode::kDone;
//   return Failure(session, reply);  // 1 with the hint after a 403, 3, or 4
#pragma once

#include "internal/base/error.h"
#include "internal/ctl/control_client.h"
#include "internal/ctl/exit_code.h"
#include "internal/ctl/session.h"

namespace corbastrine::ctl {

// For a reply other than 200, or none: 1 after a refusal (403), with the
// operator hint; 3 when no agent answered; 4 for any other status, with the
// agent's message.
ExitCode Failure(const Session& session, const base::Result<AgentReply>& reply);

// For a reply that came from an account the agent does not run as, a
// warning on standard error that what it says may not be the agent's; true
// when one was given.
bool WarnOfStranger(const Session& session, const AgentReply& reply);

}  // namespace corbastrine::ctl
