#include "internal/ctl/commands/commands.h"
#include "internal/ctl/reply_outcome.h"

namespace corbastrine::ctl {

ExitCode RunStartStop(const Session& session, Command command) {
  const bool start = command == Command::kStart;
  const base::Result<AgentReply> reply = session.client.Call("POST", start ? "/start" : "/stop");
  if (reply) WarnOfStranger(session, *reply);
  if (!reply || reply->status != 200 || reply->too_large) return Failure(session, reply);
  session.out << (start ? "polling started\n" : "polling stopped\n");
  return ExitCode::kDone;
}

}  // namespace corbastrine::ctl
