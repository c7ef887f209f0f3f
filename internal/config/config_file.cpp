#include "internal/config/config_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "internal/config/config_json.h"
#include "internal/platform/atomic_file.h"

namespace corbastrine::config {
namespace {

// "<op> <path>: <reason>", the reason being the text of `err`.
std::unexpected<base::Error> SysFail(std::string_view op, const std::string& path, int err) {
  return base::Fail(std::string(op) + " " + path + ": " + std::system_category().message(err));
}

base::Result<std::string> ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SysFail("open", path, errno);
  std::string bytes;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return SysFail("read", path, err);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// Creates `dir` and its missing ancestors, parents first.
base::Status MakeDirs(const std::filesystem::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return base::Ok();
    return SysFail("mkdir", dir.string(), ENOTDIR);
  }
  const std::filesystem::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (base::Status s = MakeDirs(parent); !s) return s;
  }
  // mkdir(2) applies the umask to 0755, as for any directory a program makes.
  if (::mkdir(dir.c_str(), 0755) == 0) return base::Ok();
  const int err = errno;
  // Someone else may have made it in the meantime.
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return base::Ok();
  return SysFail("mkdir", dir.string(), err);
}

}  // namespace

base::Result<Config> Load(const std::string& path) {
  base::Result<std::string> bytes = ReadWholeFile(path);
  if (!bytes) return base::Fail(bytes.error().message);
  return Decode(*bytes);
}

base::Status Save(const std::string& path, const Config* cfg) {
  if (cfg == nullptr) return base::Fail("nil config");
  if (base::Status s = EnsureDir(path); !s) return s;
  base::Result<std::string> bytes = Encode(*cfg);
  if (!bytes) return base::Fail(bytes.error().message);
  return platform::ReplaceFile(path, *bytes);
}

base::Status EnsureDir(const std::string& path) {
  try {
    const std::filesystem::path dir = std::filesystem::path(path).parent_path();
    if (dir.empty()) return base::Ok();
    return MakeDirs(dir);
  } catch (const std::exception& e) {
    return base::Fail(e.what());
  }
}

}  // namespace corbastrine::config
