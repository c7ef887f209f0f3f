#include <string>

#include "internal/ctl/commands/commands.h"
#include "internal/ctl/commands/status_format.h"
#include "internal/ctl/reply_outcome.h"
#include "internal/text/shown_text.h"

namespace corbastrine::ctl {

ExitCode RunStatus(const Session& session, bool json) {
  const base::Result<AgentReply> reply = session.client.Call("GET", "/status");
  if (reply) WarnOfStranger(session, *reply);
  if (!reply || reply->status != 200 || reply->too_large) return Failure(session, reply);
  if (json) {
    // JSON as the agent writes it is left as it is: its control characters
    // are escaped already, and a C1 one shown as "\u0085" stays the same
    // string.
    session.out << text::ShownLines(reply->body);
    return ExitCode::kDone;
  }
  const std::string page =
      "http://localhost:" + std::to_string(session.client.agent().port) + "/ui";
  const base::Result<std::string> summary = FormatStatus(reply->body, session.now(), page);
  if (!summary) {
    session.err << "corbastrine-ctl: " << summary.error().message << "\n";
    return ExitCode::kAgentError;
  }
  session.out << *summary;
  return ExitCode::kDone;
}

}  // namespace corbastrine::ctl
