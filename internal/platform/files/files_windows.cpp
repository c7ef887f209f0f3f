// Windows: the same operations on wide-character paths. The descriptor for
// appending is a C runtime one, so the logger writes to it as to any other.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "internal/platform/files/files.h"
#include "internal/platform/native/windows_handle.h"
#include "internal/platform/native/windows_text.h"

namespace corbastrine::platform {
namespace {

enum class Links { kFollow, kRefuse };

// With Links::kRefuse a reparse point at the path (a symbolic link, a
// junction) is opened as itself rather than followed, for IsPlainFile to
// refuse: nothing then reaches its target.
DWORD OpenFlags(Links links) {
  return FILE_ATTRIBUTE_NORMAL | (links == Links::kRefuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
}

// Readers let writers, renames and deletions go on: the log file is written
// while /logs reads it, and the configuration is replaced while it is read.
Handle OpenForReading(const std::string& path, Links links) {
  return Handle(::CreateFileW(Widen(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, OpenFlags(links), nullptr));
}

// Whether an open file is an ordinary one on disk: not a pipe or a device
// (whose reads and writes could wait without end), nor a folder or a reparse
// point opened as itself. The handle needs FILE_READ_ATTRIBUTES.
bool IsPlainFile(HANDLE file) {
  if (::GetFileType(file) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return false;
  return (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

std::unexpected<base::Error> NotRegular(const std::string& path) {
  return base::Fail("open " + path + ": not a regular file");
}

bool IsDirectory(const std::filesystem::path& dir) {
  const DWORD attributes = ::GetFileAttributesW(dir.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

base::Status MakeDirs(const std::filesystem::path& dir) {
  if (::GetFileAttributesW(dir.c_str()) != INVALID_FILE_ATTRIBUTES) {
    if (IsDirectory(dir)) return base::Ok();
    return SysFail("mkdir", Narrow(dir.native()), ERROR_DIRECTORY);
  }
  const std::filesystem::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (base::Status s = MakeDirs(parent); !s) return s;
  }
  if (::CreateDirectoryW(dir.c_str(), nullptr)) return base::Ok();
  const DWORD err = ::GetLastError();
  // Someone else may have made it in the meantime.
  if (err == ERROR_ALREADY_EXISTS && IsDirectory(dir)) return base::Ok();
  return SysFail("mkdir", Narrow(dir.native()), err);
}

}  // namespace

// Not kept on Windows: every read goes to the file.
std::optional<FileVersion> SettledFileVersion(const std::string&, std::chrono::nanoseconds) {
  return std::nullopt;
}

bool HasFileStatus(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return ::GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data) != 0;
}

base::Result<std::string> ReadWholeFile(const std::string& path, std::size_t max_bytes) {
  // The settings file may be a link the operator made on purpose; reading
  // through it writes nothing.
  Handle file = OpenForReading(path, Links::kFollow);
  if (file.get() == INVALID_HANDLE_VALUE) return SysFail("open", path, ::GetLastError());
  // A pipe or a device is never read: a read could wait without end.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return NotRegular(path);
  const auto too_large = [&] {
    return base::Fail("read " + path + ": larger than " + std::to_string(max_bytes) + " bytes");
  };
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) return SysFail("read", path, ::GetLastError());
  if (static_cast<unsigned long long>(size.QuadPart) > max_bytes) return too_large();
  // Room for all of it at once: a file of megabytes is not copied as its
  // buffer doubles.
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size.QuadPart));
  char buf[8192];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) {
      return SysFail("read", path, ::GetLastError());
    }
    if (n == 0) break;
    if (n > max_bytes - bytes.size()) return too_large();
    bytes.append(buf, n);
  }
  return bytes;
}

std::string ReadFileTail(const std::string& path, std::size_t max_bytes) {
  std::string tail;
  Handle file = OpenForReading(path, Links::kRefuse);
  LARGE_INTEGER size{};
  if (file.get() == INVALID_HANDLE_VALUE || !IsPlainFile(file.get()) ||
      !::GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0) {
    return tail;
  }
  const auto length = std::min(static_cast<std::size_t>(size.QuadPart), max_bytes);
  LARGE_INTEGER offset{};
  offset.QuadPart = size.QuadPart - static_cast<LONGLONG>(length);
  if (!::SetFilePointerEx(file.get(), offset, nullptr, FILE_BEGIN)) return tail;
  tail.resize(length);
  std::size_t got = 0;
  while (got < length) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(length - got, 1 << 20));
    if (!::ReadFile(file.get(), tail.data() + got, want, &n, nullptr) || n == 0) break;
    got += n;
  }
  tail.resize(got);
  return tail;
}

base::Status WriteWholeFile(const std::string& path, std::string_view bytes, int /*mode*/) {
  // New files take the folder's inherited permissions, which is what 0644
  // stands for here. Opened as it is, and emptied only once it is known to be
  // a plain file, so that a link or a device there is left untouched.
  Handle file(::CreateFileW(Widen(path).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ, nullptr, OPEN_ALWAYS, OpenFlags(Links::kRefuse),
                            nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return SysFail("open", path, ::GetLastError());
  if (!IsPlainFile(file.get())) return NotRegular(path);
  if (!::SetEndOfFile(file.get())) return SysFail("write", path, ::GetLastError());
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 30));
    DWORD written = 0;
    if (!::WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) {
      return SysFail("write", path, ::GetLastError());
    }
    bytes.remove_prefix(written);
  }
  return base::Ok();
}

base::Result<UniqueFD> OpenForAppend(const std::string& path, int /*mode*/) {
  // Append-only access makes each write land at the end as one piece, as
  // O_APPEND does. Others may read, write, rename or delete the file while it
  // is open, as on other systems, so that it can be rotated or removed.
  HANDLE file =
      ::CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    OpenFlags(Links::kRefuse), nullptr);
  if (file == INVALID_HANDLE_VALUE) return SysFail("open", path, ::GetLastError());
  if (!IsPlainFile(file)) {
    ::CloseHandle(file);
    return NotRegular(path);
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_APPEND | _O_BINARY);
  if (fd < 0) {
    const DWORD err = ::GetLastError();
    ::CloseHandle(file);
    return SysFail("open", path, err);
  }
  return UniqueFD(fd);
}

std::string ParentDirectory(const std::string& path) {
  return Narrow(std::filesystem::path(Widen(path)).parent_path().native());
}

base::Status MakeDirectories(const std::string& dir, int /*mode*/) {
  try {
    return MakeDirs(std::filesystem::path(Widen(dir)));
  } catch (const std::exception& e) {
    return base::Fail(e.what());
  }
}

}  // namespace corbastrine::platform
