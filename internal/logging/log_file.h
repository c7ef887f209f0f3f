// The agent's log file, beside standard output. It is opened when the control
// service starts and opened again on request, so that the log can be rotated
// the usual way: a rotation tool moves the file away, then asks for a reopen
// (SIGHUP on Linux, see platform/process/hangup_watch.h), and later entries go to a
// new file at the same path. A link at the path is never written through.
//
// Example:
//   logging::LogFile log_file("/var/log/velta-corbastrine/agent.log");
//   log_file.Open();    // entries: standard output and the file
//   log_file.Reopen();  // after a rotation: a new file at the same path
#pragma once

#include <string>

#include "internal/base/mutex.h"
#include "internal/platform/native/unique_fd.h"

namespace corbastrine::logging {

class LogFile {
 public:
  explicit LogFile(std::string path);
  // Once opened: gives standard error back the log, then closes the file.
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Makes the file's folder when missing, opens the file for appending, and
  // sends entries to standard output and the file. When the file cannot be
  // opened (among the reasons: a link, a FIFO or a device there), entries go
  // to standard output alone, the first of them "agent log open failed: "
  // and the reason.
  void Open();

  // Opens the path afresh and sends later entries there, the first of them
  // "agent log reopened", then closes the file written until now. When the
  // path cannot be opened, entries go to standard output alone from then on,
  // the first of them "agent log reopen failed: " and the reason, rather than
  // on to a file that may have been deleted; the next Reopen tries again.
  // Nothing before Open.
  void Reopen();

 private:
  const std::string path_;
  base::Mutex mu_;
  bool opened_ CORBASTRINE_GUARDED_BY(mu_) = false;  // Open ran
  platform::UniqueFD file_ CORBASTRINE_GUARDED_BY(mu_);
};

}  // namespace corbastrine::logging
