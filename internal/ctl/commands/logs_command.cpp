#include <string>

#include "internal/base/stoppable_wait.h"
#include "internal/ctl/commands/commands.h"
#include "internal/ctl/commands/log_follow.h"
#include "internal/ctl/reply_outcome.h"
#include "internal/text/shown_text.h"

namespace corbastrine::ctl {
namespace {

// Whether following must end after `reply`: what answered is not the agent
// (another account's listener, an answer larger than the agent sends) or it
// holds the connection without answering. An agent restarting refuses the
// connection or answers an error, and is waited for.
bool GivesUp(const base::Result<AgentReply>& reply) {
  if (!reply) return reply.error().kind == base::ErrorKind::kTimedOut;
  return reply->stranger.has_value() || reply->too_large;
}

}  // namespace

ExitCode RunLogs(const Session& session, const LogsOptions& options) {
  base::Result<AgentReply> reply = session.client.Call("GET", "/logs");
  if (reply) WarnOfStranger(session, *reply);
  if (!reply || reply->status != 200 || reply->too_large) return Failure(session, reply);
  session.out << text::ShownLines(LastLines(reply->body, options.lines)) << std::flush;
  if (!options.follow) return ExitCode::kDone;
  if (reply->stranger) {
    session.err << "corbastrine-ctl: not following what another account says\n";
    return ExitCode::kNoAgent;
  }

  base::StopFlag never;
  base::StopFlag& stop = session.stop != nullptr ? *session.stop : never;
  std::string previous = std::move(reply->body);
  bool said_gone = false;
  while (stop.WaitFor(session.follow_interval)) {
    reply = session.client.Call("GET", "/logs");
    if (GivesUp(reply)) {
      if (reply) WarnOfStranger(session, *reply);
      const ExitCode failed =
          reply && !reply->too_large ? ExitCode::kNoAgent : Failure(session, reply);
      session.err << "corbastrine-ctl: stopped following\n";
      return failed;
    }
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
    // An empty tail is a log just moved away, its successor not yet made:
    // the next tail shows what follows.
    if (reply->body.empty()) continue;
    session.out << text::ShownLines(NewText(previous, reply->body)) << std::flush;
    previous = std::move(reply->body);
  }
  return ExitCode::kDone;
}

}  // namespace corbastrine::ctl
