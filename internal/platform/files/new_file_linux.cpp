#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <exception>

#include "internal/platform/files/new_file.h"
#include "internal/platform/native/posix_fd.h"

namespace corbastrine::platform {

base::Result<bool> CreateNewFile(const std::string& path, std::string_view bytes) {
  try {
    // The process id keeps two runs in one folder apart; O_EXCL and
    // O_NOFOLLOW keep out a file or link someone left under the name.
    const std::string tmp = path + "." + std::to_string(::getpid()) + ".tmp";
    UniqueFD fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) return SysFail("open", tmp, errno);
    base::Status status = base::Ok();
    if (const int err = WriteAll(fd.get(), bytes); err != 0) status = SysFail("write", tmp, err);
    if (status && ::fsync(fd.get()) != 0) status = SysFail("sync", tmp, errno);
    if (const int err = fd.Close(); err != 0 && status) status = SysFail("close", tmp, err);
    // link, unlike rename, fails when the name is taken: a file made there
    // since the caller looked is never replaced.
    int link_err = 0;
    if (status && ::link(tmp.c_str(), path.c_str()) != 0) link_err = errno;
    ::unlink(tmp.c_str());
    if (!status) return std::unexpected(status.error());
    if (link_err == EEXIST) return false;
    if (link_err != 0) return SysFail("create", path, link_err);
    SyncDirectoryOf(path);
    return true;
  } catch (const std::exception& e) {
    return base::Fail(e.what());
  }
}

}  // namespace corbastrine::platform
