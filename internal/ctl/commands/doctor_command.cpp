#include "internal/ctl/commands/commands.h"
#include "internal/ctl/commands/doctor_format.h"
#include "internal/ctl/reply_outcome.h"

namespace corbastrine::ctl {

ExitCode RunDoctor(const Session& session, bool json) {
  const base::Result<AgentReply> reply = session.client.Call("GET", "/doctor");
  if (reply) WarnOfStranger(session, *reply);
  if (!reply || reply->status != 200) return Failure(session, reply);
  const base::Result<DoctorReport> report = FormatDoctor(reply->body);
  if (!report) {
    session.err << "corbastrine-ctl: " << report.error().message << "\n";
    return ExitCode::kAgentError;
  }
  session.out << (json ? reply->body : report->text);
  return report->passed ? ExitCode::kDone : ExitCode::kAgentError;
}

}  // namespace corbastrine::ctl
