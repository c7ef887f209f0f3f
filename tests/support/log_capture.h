// Sends the logger's entries to a file of the test's own while it lives, and
// back to standard error when it ends (before its file closes, so that no
// entry is ever written to a closed descriptor, even when a test stops at a
// failed assertion).
//
// Example:
//   LogCapture log(dir.File("agent.log"));
//   ...;  // the code under test logs
//   EXPECT_THAT(log.Read(), HasSubstr("watchdog: progress again"));
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "internal/logging/logger.h"
#include "internal/platform/files/files.h"
#include "internal/platform/native/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace corbastrine::test_support {

class LogCapture {
 public:
  explicit LogCapture(std::string path) : path_(std::move(path)) {
    base::Result<platform::UniqueFD> file = platform::OpenForAppend(path_, 0644);
    EXPECT_TRUE(file) << file.error().message;
    if (!file) return;
    file_ = std::move(*file);
    logging::UseDescriptors(file_.get());
  }
  ~LogCapture() { logging::UseStandardError(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged so far.
  std::string Read() const { return ReadFile(path_); }

 private:
  const std::string path_;
  platform::UniqueFD file_;
};

}  // namespace corbastrine::test_support
