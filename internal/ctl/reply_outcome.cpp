#include "internal/ctl/reply_outcome.h"

#include "internal/ctl/commands/status_format.h"
#include "internal/operatorhint/operator_hint.h"

namespace corbastrine::ctl {

ExitCode Failure(const Session& session, const base::Result<AgentReply>& reply) {
  if (!reply) {
    session.err << "corbastrine-ctl: " << reply.error().message << "\n";
    return ExitCode::kNoAgent;
  }
  if (reply->too_large) {
    session.err << "corbastrine-ctl: the answer at " << EndpointText(session.client.agent())
                << " is larger than any the agent sends (over " << (kReplyLimit >> 20)
                << " MiB); it was not read\n";
    return ExitCode::kAgentError;
  }
  if (reply->status == 403) {
    session.err << "corbastrine-ctl: refused: "
                << operatorhint::OperatorHint(session.control_key_path) << "\n";
    return ExitCode::kRefused;
  }
  std::string message = reply->body;
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  // A message is a line or two; more is not one.
  if (message.size() > 400) message = message.substr(0, 400) + "…";
  session.err << "corbastrine-ctl: the agent answered " << reply->status
              << (message.empty() ? "" : ": " + Printable(message)) << "\n";
  return ExitCode::kAgentError;
}

bool WarnOfStranger(const Session& session, const AgentReply& reply) {
  if (!reply.stranger) return false;
  session.err << "corbastrine-ctl: warning: the port is held by " << Printable(*reply.stranger)
              << ", an account the agent does not run as: what it says may not be the agent's\n";
  return true;
}

}  // namespace corbastrine::ctl
