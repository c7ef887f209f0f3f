// Windows: the temporary file is written, flushed and moved over the target
// with MoveFileExW, which replaces it in one step on the same volume
// (std::filesystem::rename may fall back to copying).
#include <aclapi.h>
#include <windows.h>

#include <memory>
#include <vector>

// windows.h names its own ReplaceFile (a macro for ReplaceFileW).
#undef ReplaceFile

#include "internal/base/mutex.h"
#include "internal/platform/files/atomic_file.h"
#include "internal/platform/files/owner_only_windows.h"
#include "internal/platform/native/windows_handle.h"
#include "internal/platform/native/windows_text.h"

namespace corbastrine::platform {
namespace {

base::Mutex g_replace_mu;

// A reader (an editor, a backup or virus scanner) holding the target open
// without FILE_SHARE_DELETE makes the move fail for a moment; it is tried
// again for about a second before giving up.
constexpr int kMoveAttempts = 50;
constexpr DWORD kMoveRetryMs = 20;

// Writes the temporary file in full and flushes it to disk. A failure removes
// what was written, so no partial copy lingers.
base::Status WriteTemp(const std::string& tmp, const std::wstring& wide_tmp, std::string_view bytes,
                       OwnerOnlySecurity& security) {
  // CREATE_NEW: the file is new, never one reached through a link someone
  // left under this name.
  Handle file(::CreateFileW(wide_tmp.c_str(), GENERIC_WRITE, 0, security.attributes(), CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return SysFail("open", tmp, ::GetLastError());

  base::Status status = base::Ok();
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 30));
    DWORD written = 0;
    if (!::WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) {
      status = SysFail("write", tmp, ::GetLastError());
      break;
    }
    bytes.remove_prefix(written);
  }
  if (status && !::FlushFileBuffers(file.get())) status = SysFail("sync", tmp, ::GetLastError());
  file.reset();
  if (!status) ::DeleteFileW(wide_tmp.c_str());
  return status;
}

bool IsTransient(DWORD err) {
  return err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION ||
         err == ERROR_LOCK_VIOLATION;
}

}  // namespace

base::Status ReplaceFile(const std::string& path, std::string_view bytes,
                         const std::string& owner_account) {
  try {
    // Made before anything is touched: an account that is no SID leaves the
    // file as it was.
    OwnerOnlySecurity security(owner_account);
    if (!security.ok()) {
      if (!owner_account.empty()) {
        return base::Fail("open " + path + ".tmp: \"" + owner_account +
                          "\" is not an account's SID");
      }
      return SysFail("open", path + ".tmp", security.error());
    }
    const std::string tmp = path + ".tmp";
    const std::wstring wide_path = Widen(path);
    const std::wstring wide_tmp = Widen(tmp);
    const base::MutexLock lock(g_replace_mu);

    if (!::DeleteFileW(wide_tmp.c_str())) {
      const DWORD err = ::GetLastError();
      if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) {
        return SysFail("remove", tmp, err);
      }
    }
    if (base::Status s = WriteTemp(tmp, wide_tmp, bytes, security); !s) return s;

    DWORD err = ERROR_SUCCESS;
    for (int attempt = 0; attempt < kMoveAttempts; ++attempt) {
      if (::MoveFileExW(wide_tmp.c_str(), wide_path.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return base::Ok();
      }
      err = ::GetLastError();
      if (!IsTransient(err)) break;
      ::Sleep(kMoveRetryMs);
    }
    ::DeleteFileW(wide_tmp.c_str());
    return base::Fail("rename " + tmp + " " + path + ": " + SystemErrorText(err));
  } catch (const std::exception& e) {
    return base::Fail(e.what());
  }
}

}  // namespace corbastrine::platform
