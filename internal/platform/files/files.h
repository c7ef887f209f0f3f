// The file operations the agent needs beyond replacing a file whole, with
// each system's own calls behind them (paths are UTF-8 everywhere).
//
// Example:
//   base::Result<std::string> bytes = platform::ReadWholeFile(path);
//   if (!bytes) return std::unexpected(bytes.error());  // "open <path>: <reason>"
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/platform/native/unique_fd.h"

namespace corbastrine::platform {

// Whether the file status of `path` can be read: false when it does not
// exist or cannot be looked at.
bool HasFileStatus(const std::string& path);

// Which contents of a file a reader saw: two reads of the same version saw
// the same bytes.
struct FileVersion {
  unsigned long long device = 0, inode = 0, size = 0;
  long long modified_ns = 0, changed_ns = 0;
  bool operator==(const FileVersion&) const = default;
};

// The version of the file at `path`, only when it can be trusted to tell
// every later change: the file last changed at least `settled_after` ago, so
// that any change from now on carries a different time, however coarse the
// file system's clock (FAT keeps two-second times). Read the version before
// the content. Nothing on systems where it is not known.
inline constexpr std::chrono::seconds kSettledAfter{3};
std::optional<FileVersion> SettledFileVersion(
    const std::string& path, std::chrono::nanoseconds settled_after = kSettledAfter);

// ReadFileTail, WriteWholeFile and OpenForAppend, used on the agent's own
// files, never follow a symbolic link at `path` itself (on Windows, any
// reparse point): a link there is "not a regular file", so that whoever may
// write the folder cannot make the agent write, or show, another file. Links
// among the folders above it are followed.

// The whole content of a regular file of at most `max_bytes` bytes, through a
// symbolic link if `path` is one. A larger file is refused from its size,
// unread. Errors read "open <path>: <reason>" (among them "not a regular
// file": a FIFO, a device or a folder is never read, nor waited on) or
// "read <path>: <reason>".
[[nodiscard]] base::Result<std::string> ReadWholeFile(const std::string& path,
                                                      std::size_t max_bytes);

// The last `max_bytes` bytes of a regular file (all of it when shorter),
// read without reading the rest; empty when it cannot be read or is not a
// regular file (a link included).
std::string ReadFileTail(const std::string& path, std::size_t max_bytes);

// Creates (with permission mode `mode`) or truncates `path` and writes
// `bytes` to it. Fails, without waiting and without changing anything, when
// `path` is not a regular file or is a link.
[[nodiscard]] base::Status WriteWholeFile(const std::string& path, std::string_view bytes,
                                          int mode);

// Opens `path` for appending, creating it with permission mode `mode`, and
// returns a file descriptor that is not passed on to child processes. Errors
// read "open <path>: <reason>"; a path that is not a regular file, or is a
// link, fails without waiting.
[[nodiscard]] base::Result<UniqueFD> OpenForAppend(const std::string& path, int mode);

// The directory part of `path` as the system reads it ("" when it has none).
std::string ParentDirectory(const std::string& path);

// Creates the directory `dir` and its missing ancestors, parents first, with
// permission mode `mode` (less the umask). A directory that exists, or that
// someone else creates meanwhile, is success. Errors read
// "mkdir <dir>: <reason>".
[[nodiscard]] base::Status MakeDirectories(const std::string& dir, int mode);

}  // namespace corbastrine::platform
