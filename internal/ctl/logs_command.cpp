#include <string>

#include "internal/base/stoppable_wait.h"
#include "internal/ctl/commands.h"
#include "internal/ctl/log_follow.h"
#include "internal/ctl/reply_outcome.h"

namespace corbastrine::ctl {

ExitCode RunLogs(const Session& session, const LogsOptions& options) {
  base::Result<AgentReply> reply = session.client.Call("GET", "/logs");
  // Said once, not with every tail followed.
  bool warned = reply && WarnOfStranger(session, *reply);
  if (!reply || reply->status != 200) return Failure(session, reply);
  session.out << LastLines(reply->body, options.lines) << std::flush;
  if (!options.follow) return ExitCode::kDone;

  base::StopFlag never;
  base::StopFlag& stop = session.stop != nullptr ? *session.stop : never;
  std::string previous = std::move(reply->body);
  bool said_gone = false;
  while (stop.WaitFor(session.follow_interval)) {
    reply = session.client.Call("GET", "/logs");
    // An agent restarting (or the log folder briefly unreadable) is no
    // reason to stop following: say so once, and ask again.
    if (!reply || reply->status != 200) {
      if (!said_gone) {
        Failure(session, reply);
        session.err << "corbastrine-ctl: still following; asking again every "
                    << session.follow_interval.count() << " ms\n";
        said_gone = true;
      }
      continue;
    }
    said_gone = false;
    if (!warned) warned = WarnOfStranger(session, *reply);
    // An empty tail is a log just moved away, its successor not yet made:
    // the next tail shows what follows.
    if (reply->body.empty()) continue;
    session.out << NewText(previous, reply->body) << std::flush;
    previous = std::move(reply->body);
  }
  return ExitCode::kDone;
}

}  // namespace corbastrine::ctl
