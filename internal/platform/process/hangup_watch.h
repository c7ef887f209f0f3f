// Hangups (SIGHUP on Linux), which log rotation tools send once they have
// moved a log away, and `systemctl reload` sends to units whose makers chose
// so. They never end the process: PrepareProcess holds them back in every
// thread before any is started, so that they wait, pending, until a watch
// takes them. Child processes start with nothing held back.
//
// Example:
//   platform::HangupWatch watch([&] { log_file.Reopen(); });
//   // until `watch` is destroyed, each hangup reopens the log
#pragma once

#include <functional>
#include <thread>

#include "internal/platform/native/unique_fd.h"

namespace corbastrine::platform {

class HangupWatch {
 public:
  // Calls `on_hangup` on a thread of its own for each hangup the process
  // receives (several that come close together may be taken as one),
  // including one that came before the watch began. Does nothing on systems
  // without hangups, or when no thread or descriptor can be had.
  explicit HangupWatch(std::function<void()> on_hangup);
  // Stops watching, and ends the thread once a call under way has returned.
  ~HangupWatch();
  HangupWatch(const HangupWatch&) = delete;
  HangupWatch& operator=(const HangupWatch&) = delete;

 private:
  void Watch();

  const std::function<void()> on_hangup_;
  UniqueFD hangups_;  // readable when a hangup is pending (Linux)
  UniqueFD stop_;     // readable once the watch is to end (Linux)
  std::thread thread_;
};

}  // namespace corbastrine::platform
