// The exit statuses of corbastrine-ctl, which scripts test.
//
// Example:
//   return static_cast<int>(ExitCode::kRefused);
#pragma once

namespace corbastrine::ctl {

enum class ExitCode {
  kDone = 0,
  kRefused = 1,     // the agent refused the change (403): not the machine's operator
  kUsage = 2,       // found before anything was sent: the command line or its token
  kNoAgent = 3,     // no agent answered
  kAgentError = 4,  // the agent answered an error (400, 500, ...)
};

}  // namespace corbastrine::ctl
