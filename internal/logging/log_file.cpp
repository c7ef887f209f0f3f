#include "internal/logging/log_file.h"

#include <utility>

#include "internal/base/error.h"
#include "internal/logging/logger.h"
#include "internal/platform/files.h"

namespace corbastrine::logging {
namespace {

base::Result<int> OpenLog(const std::string& path) {
  (void)platform::MakeDirectories(platform::ParentDirectory(path), 0755);
  return platform::OpenForAppend(path, 0644);
}

}  // namespace

LogFile::LogFile(std::string path) : path_(std::move(path)) {}

LogFile::~LogFile() {
  const base::MutexLock lock(lock_);
  if (!opened_) return;
  UseStandardError();
  platform::CloseDescriptor(fd_);
}

void LogFile::Open() {
  const base::MutexLock lock(lock_);
  if (opened_) return;
  opened_ = true;
  base::Result<int> fd = OpenLog(path_);
  if (!fd) {
    UseStandardOutput();
    Log("agent log open failed: " + fd.error().message);
    return;
  }
  fd_ = *fd;
  UseStandardOutputAndFile(fd_);
}

void LogFile::Reopen() {
  const base::MutexLock lock(lock_);
  if (!opened_) return;
  base::Result<int> fd = OpenLog(path_);
  SwitchFile(fd ? *fd : -1);
  // No entry reaches the previous file any more.
  platform::CloseDescriptor(std::exchange(fd_, fd ? *fd : -1));
  Log(fd ? std::string("agent log reopened") : "agent log reopen failed: " + fd.error().message);
}

}  // namespace corbastrine::logging
