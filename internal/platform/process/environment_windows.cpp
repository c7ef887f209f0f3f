// Windows: through the wide-character environment, so that values outside
// the ANSI code page (a path with any letter) arrive intact.
#include <windows.h>

#include "internal/platform/native/windows_text.h"
#include "internal/platform/process/environment.h"

namespace corbastrine::platform {

std::optional<std::string> GetEnvironmentValue(const std::string& name) {
  const std::wstring wide_name = Widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                              static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return Narrow(value);
    }
    value.resize(n);  // n counts the terminator when the buffer was short
  }
}

}  // namespace corbastrine::platform
