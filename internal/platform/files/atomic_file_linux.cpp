#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "internal/base/mutex.h"
#include "internal/platform/files/atomic_file.h"
#include "internal/platform/native/posix_fd.h"

namespace corbastrine::platform {
namespace {

// Every replacement shares one lock: they are rare and short, and one lock
// needs no bookkeeping of paths that name the same file differently.
base::Mutex g_replace_mu;

// Writes the temporary file in full and flushes it to disk. A failure closes
// and removes what was written, so no partial copy lingers.
base::Status WriteTemp(const std::string& tmp, std::string_view bytes) {
  // O_EXCL with O_NOFOLLOW: the file is new, never one reached through a link
  // someone left under this name.
  UniqueFD fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return SysFail("open", tmp, errno);

  base::Status status = base::Ok();
  if (const int err = WriteAll(fd.get(), bytes); err != 0) status = SysFail("write", tmp, err);
  if (status && ::fsync(fd.get()) != 0) status = SysFail("sync", tmp, errno);
  if (const int err = fd.Close(); err != 0 && status) status = SysFail("close", tmp, err);
  if (!status) ::unlink(tmp.c_str());
  return status;
}

}  // namespace

base::Status ReplaceFile(const std::string& path, std::string_view bytes, const std::string&) {
  try {
    const std::string tmp = path + ".tmp";
    const base::MutexLock lock(g_replace_mu);

    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return SysFail("remove", tmp, errno);
    if (base::Status s = WriteTemp(tmp, bytes); !s) return s;
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
      const int err = errno;
      ::unlink(tmp.c_str());
      return base::Fail("rename " + tmp + " " + path + ": " + std::system_category().message(err));
    }
    SyncDirectoryOf(path);
    return base::Ok();
  } catch (const std::exception& e) {
    return base::Fail(e.what());
  }
}

}  // namespace corbastrine::platform
