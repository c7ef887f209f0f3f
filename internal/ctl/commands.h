// corbastrine-ctl's commands, each one request to the agent (`logs --follow`
// one every interval) and its output.
//
// Example:
//   ExitCode done = RunSet(session, {.cpu_cap = 0.75});  // POST /config {"cpu_cap":0.75}
#pragma once

#include "internal/ctl/arguments.h"
#include "internal/ctl/exit_code.h"
#include "internal/ctl/session.h"

namespace corbastrine::ctl {

// GET /status: the summary, or with `json` the reply as it is.
ExitCode RunStatus(const Session& session, bool json);

// POST /start or /stop (`command` is kStart or kStop).
ExitCode RunStartStop(const Session& session, Command command);

// One POST /config with the members given. The token is read first (from
// standard input or its file); a token that cannot be had is a usage error
// and nothing is sent.
ExitCode RunSet(const Session& session, const SetOptions& options);

// GET /logs: the last lines, then with `follow` what is written after them.
ExitCode RunLogs(const Session& session, const LogsOptions& options);

}  // namespace corbastrine::ctl
