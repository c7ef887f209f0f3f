#include "internal/logging/log_file.h"

#include <utility>

#include "internal/base/error.h"
#include "internal/logging/logger.h"
#include "internal/platform/files/files.h"

namespace corbastrine::logging {
namespace {

base::Result<platform::UniqueFD> OpenLog(const std::string& path) {
  (void)platform::MakeDirectories(platform::ParentDirectory(path), 0755);
  return platform::OpenForAppend(path, 0644);
}

}  // namespace

LogFile::LogFile(std::string path) : path_(std::move(path)) {}

LogFile::~LogFile() {
  const base::MutexLock lock(mu_);
  if (!opened_) return;
  UseStandardError();
  file_.reset();
}

void LogFile::Open() {
  const base::MutexLock lock(mu_);
  if (opened_) return;
  opened_ = true;
  base::Result<platform::UniqueFD> opened = OpenLog(path_);
  if (!opened) {
    UseStandardOutput();
    Log("agent log open failed: " + opened.error().message);
    return;
  }
  file_ = std::move(*opened);
  UseStandardOutputAndFile(file_.get());
}

void LogFile::Reopen() {
  const base::MutexLock lock(mu_);
  if (!opened_) return;
  base::Result<platform::UniqueFD> opened = OpenLog(path_);
  SwitchFile(opened ? opened->get() : -1);
  // No entry reaches the previous file any more: it is closed here.
  file_ = opened ? std::move(*opened) : platform::UniqueFD();
  Log(opened ? std::string("agent log reopened")
             : "agent log reopen failed: " + opened.error().message);
}

}  // namespace corbastrine::logging
