#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "internal/platform/files/files.h"
#include "internal/platform/native/posix_fd.h"

namespace corbastrine::platform {
namespace {

base::Status MakeDirs(const std::filesystem::path& dir, int mode) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return base::Ok();
    return SysFail("mkdir", dir.string(), ENOTDIR);
  }
  const std::filesystem::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (base::Status s = MakeDirs(parent, mode); !s) return s;
  }
  // mkdir(2) applies the umask, as for any directory a program makes.
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) == 0) return base::Ok();
  const int err = errno;
  // Someone else may have made it in the meantime.
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return base::Ok();
  return SysFail("mkdir", dir.string(), err);
}

std::unexpected<base::Error> TooLarge(const std::string& path, std::size_t max_bytes) {
  return base::Fail("read " + path + ": larger than " + std::to_string(max_bytes) + " bytes");
}

enum class Links { kFollow, kRefuse };

// Opens `path` only when it is a regular file. The open itself never waits:
// a FIFO without a writer (or, opened for writing, without a reader) would
// hold the caller until one came, and a device may do anything, so the file
// is opened non-blocking and then refused unless it is a regular file, on
// which O_NONBLOCK has no effect. With Links::kRefuse a symbolic link at
// `path` is refused too, before anything (O_TRUNC included) reaches its
// target: whoever may write the folder must not make the agent write, or
// serve, another file. Errors read "open <path>: <reason>".
base::Result<UniqueFD> OpenRegular(const std::string& path, int flags, int mode = 0,
                                   Links links = Links::kRefuse) {
  if (links == Links::kRefuse) flags |= O_NOFOLLOW;
  UniqueFD fd(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode)));
  struct stat st {};
  if (!fd) {
    const int err = errno;
    // A FIFO without a reader refuses a non-blocking writer this way, and
    // O_NOFOLLOW a link this way.
    if ((err == ENXIO || err == ELOOP) && ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      return base::Fail("open " + path + ": not a regular file");
    }
    return SysFail("open", path, err);
  }
  if (::fstat(fd.get(), &st) != 0) return SysFail("open", path, errno);
  if (!S_ISREG(st.st_mode)) return base::Fail("open " + path + ": not a regular file");
  return fd;
}

long long Nanoseconds(const timespec& t) { return t.tv_sec * 1'000'000'000LL + t.tv_nsec; }

}  // namespace

std::optional<FileVersion> SettledFileVersion(const std::string& path,
                                              std::chrono::nanoseconds settled_after) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return std::nullopt;
  const long long changed = Nanoseconds(st.st_ctim);
  if (Nanoseconds(now) - changed < settled_after.count()) return std::nullopt;
  return FileVersion{.device = st.st_dev,
                     .inode = st.st_ino,
                     .size = static_cast<unsigned long long>(st.st_size),
                     .modified_ns = Nanoseconds(st.st_mtim),
                     .changed_ns = changed};
}

bool HasFileStatus(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

base::Result<std::string> ReadWholeFile(const std::string& path, std::size_t max_bytes) {
  // The settings file may be a link the operator made on purpose; reading
  // through it writes nothing.
  base::Result<UniqueFD> opened = OpenRegular(path, O_RDONLY, 0, Links::kFollow);
  if (!opened) return std::unexpected(opened.error());
  const int fd = opened->get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return SysFail("read", path, errno);
  // Refused from its size alone, before a byte is read; the reads below stop
  // at the limit too, should the file grow meanwhile.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return TooLarge(path, max_bytes);
  // Room for all of it at once: a file of megabytes is not copied as its
  // buffer doubles.
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysFail("read", path, errno);
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > max_bytes - bytes.size()) return TooLarge(path, max_bytes);
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return bytes;
}

std::string ReadFileTail(const std::string& path, std::size_t max_bytes) {
  std::string tail;
  base::Result<UniqueFD> opened = OpenRegular(path, O_RDONLY);
  if (!opened) return tail;
  const int fd = opened->get();
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    const auto size = static_cast<std::size_t>(st.st_size);
    const std::size_t length = std::min(size, max_bytes);
    const off_t offset = static_cast<off_t>(size - length);
    tail.resize(length);
    std::size_t got = 0;
    while (got < length) {
      ssize_t n = ::pread(fd, tail.data() + got, length - got, offset + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    tail.resize(got);
  }
  return tail;
}

base::Status WriteWholeFile(const std::string& path, std::string_view bytes, int mode) {
  base::Result<UniqueFD> opened = OpenRegular(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!opened) return std::unexpected(opened.error());
  if (const int err = WriteAll(opened->get(), bytes); err != 0) return SysFail("write", path, err);
  if (const int err = opened->Close(); err != 0) return SysFail("close", path, err);
  return base::Ok();
}

base::Result<UniqueFD> OpenForAppend(const std::string& path, int mode) {
  return OpenRegular(path, O_WRONLY | O_APPEND | O_CREAT, mode);
}

std::string ParentDirectory(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

base::Status MakeDirectories(const std::string& dir, int mode) {
  try {
    return MakeDirs(std::filesystem::path(dir), mode);
  } catch (const std::exception& e) {
    return base::Fail(e.what());
  }
}

}  // namespace corbastrine::platform
