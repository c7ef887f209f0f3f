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

// GET /doctor: the connection check's layers, or with `json` the reply as it
// is. 0 when every layer passed, 4 when one failed, 3 when no agent answered.
ExitCode RunDoctor(const Session& session, bool json);

// A support archive at `output` (or a name of its own) from what any account
// may read, by an allow-list (bundle_contents.h).
ExitCode RunBundle(const Session& session, const std::string& output);

}  // namespace corbastrine::ctl
