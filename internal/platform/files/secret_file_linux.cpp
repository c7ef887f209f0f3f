#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "internal/platform/files/secret_file.h"
#include "internal/platform/native/posix_fd.h"

namespace corbastrine::platform {
namespace {

constexpr mode_t kSecretMode = 0640;

}  // namespace

base::Result<bool> CreateSecretFile(const std::string& path, std::string_view bytes) {
  const std::string tmp = path + ".tmp";
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return SysFail("remove", tmp, errno);
  // O_EXCL with O_NOFOLLOW: a new file, never one reached through a link
  // someone left under this name.
  UniqueFD fd(
      ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kSecretMode));
  if (!fd) return SysFail("open", tmp, errno);
  base::Status written = base::Ok();
  // The mode past the umask, and the group this process runs as even in a
  // folder that hands its own group to new files. (Changing the group only
  // then: the service's system call filter refuses chown.)
  struct stat st {};
  if (::fchmod(fd.get(), kSecretMode) != 0 || ::fstat(fd.get(), &st) != 0) {
    written = SysFail("chmod", tmp, errno);
  } else if (st.st_gid != ::getegid() &&
             ::fchown(fd.get(), static_cast<uid_t>(-1), ::getegid()) != 0) {
    written = SysFail("chown", tmp, errno);
  } else if (const int err = WriteAll(fd.get(), bytes); err != 0) {
    written = SysFail("write", tmp, err);
  } else if (::fsync(fd.get()) != 0) {
    written = SysFail("sync", tmp, errno);
  } else if (const int err = fd.Close(); err != 0) {
    written = SysFail("close", tmp, err);
  }
  if (!written) {
    ::unlink(tmp.c_str());
    return std::unexpected(written.error());
  }
  // link(2) never replaces: a file that took the name meanwhile is kept.
  const bool linked = ::link(tmp.c_str(), path.c_str()) == 0;
  const int err = errno;
  ::unlink(tmp.c_str());
  if (!linked && err == EEXIST) return false;
  if (!linked) return SysFail("link", path, err);
  SyncDirectoryOf(path);
  return true;
}

base::Result<std::optional<std::string>> ReadSecretFile(const std::string& path,
                                                        std::size_t max_bytes) {
  const UniqueFD fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd && errno == ENOENT) return std::nullopt;
  if (!fd) return SysFail("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return SysFail("open", path, errno);
  if (!S_ISREG(st.st_mode)) return base::Fail("open " + path + ": not a regular file");
  if ((st.st_mode & S_IRWXO) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return base::Fail("open " + path + ": open to every account (mode " + mode + ")");
  }
  if (static_cast<std::size_t>(st.st_size) > max_bytes) {
    return base::Fail("read " + path + ": larger than " + std::to_string(max_bytes) + " bytes");
  }
  std::string content(max_bytes + 1, '\0');
  std::size_t have = 0;
  while (have < content.size()) {
    const ssize_t got = ::read(fd.get(), content.data() + have, content.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return SysFail("read", path, errno);
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  if (have > max_bytes) {
    return base::Fail("read " + path + ": larger than " + std::to_string(max_bytes) + " bytes");
  }
  content.resize(have);
  return content;
}

}  // namespace corbastrine::platform
