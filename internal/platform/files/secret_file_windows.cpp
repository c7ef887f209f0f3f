// Windows: the file is created with the descriptor the settings file gets
// (owner_only_windows.h): the agent's account, Administrators and SYSTEM.
#include <windows.h>

#include <algorithm>

#include "internal/platform/files/files.h"
#include "internal/platform/files/owner_only_windows.h"
#include "internal/platform/files/secret_file.h"
#include "internal/platform/native/windows_handle.h"
#include "internal/platform/native/windows_text.h"

namespace corbastrine::platform {

base::Result<bool> CreateSecretFile(const std::string& path, std::string_view bytes) {
  const std::string tmp = path + ".tmp";
  const std::wstring wide_path = Widen(path);
  const std::wstring wide_tmp = Widen(tmp);
  if (!::DeleteFileW(wide_tmp.c_str())) {
    const DWORD err = ::GetLastError();
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND)
      return SysFail("remove", tmp, err);
  }
  OwnerOnlySecurity security;
  if (!security.ok()) return SysFail("open", tmp, security.error());
  {
    // CREATE_NEW: a new file, never one reached through a link left under
    // this name.
    const Handle file(::CreateFileW(wide_tmp.c_str(), GENERIC_WRITE, 0, security.attributes(),
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return SysFail("open", tmp, ::GetLastError());
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    if (!::WriteFile(file.get(), bytes.data(), size, &written, nullptr) ||
        written != bytes.size() || !::FlushFileBuffers(file.get())) {
      const DWORD err = ::GetLastError();
      ::DeleteFileW(wide_tmp.c_str());
      return SysFail("write", tmp, err);
    }
  }
  // Without MOVEFILE_REPLACE_EXISTING: a file that took the name meanwhile
  // is kept.
  if (::MoveFileExW(wide_tmp.c_str(), wide_path.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  const DWORD err = ::GetLastError();
  ::DeleteFileW(wide_tmp.c_str());
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
  return base::Fail("rename " + tmp + " " + path + ": " + SystemErrorText(err));
}

base::Result<std::optional<std::string>> ReadSecretFile(const std::string& path,
                                                        std::size_t max_bytes) {
  const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = ::GetLastError();
    // Its folder missing too, the file is as missing.
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::nullopt;
    return SysFail("open", path, err);
  }
  base::Result<std::string> content = ReadWholeFile(path, max_bytes);
  if (!content) return std::unexpected(content.error());
  return std::move(*content);
}

}  // namespace corbastrine::platform
