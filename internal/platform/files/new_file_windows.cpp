#include <windows.h>

#include <algorithm>
#include <exception>

#include "internal/platform/files/new_file.h"
#include "internal/platform/native/windows_handle.h"
#include "internal/platform/native/windows_text.h"

namespace corbastrine::platform {

base::Result<bool> CreateNewFile(const std::string& path, std::string_view bytes) {
  try {
    // The process id keeps two runs in one folder apart; CREATE_NEW keeps
    // out a file or link someone left under the name.
    const std::string tmp = path + "." + std::to_string(::GetCurrentProcessId()) + ".tmp";
    const std::wstring wide_tmp = Widen(tmp);
    Handle file(::CreateFileW(wide_tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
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
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is
    // taken: a file made there since the caller looked is never replaced.
    DWORD move_err = ERROR_SUCCESS;
    if (status && !::MoveFileExW(wide_tmp.c_str(), Widen(path).c_str(), MOVEFILE_WRITE_THROUGH)) {
      move_err = ::GetLastError();
    }
    if (!status || move_err != ERROR_SUCCESS) ::DeleteFileW(wide_tmp.c_str());
    if (!status) return std::unexpected(status.error());
    if (move_err == ERROR_ALREADY_EXISTS || move_err == ERROR_FILE_EXISTS) return false;
    if (move_err != ERROR_SUCCESS) return SysFail("create", path, move_err);
    return true;
  } catch (const std::exception& e) {
    return base::Fail(e.what());
  }
}

}  // namespace corbastrine::platform
