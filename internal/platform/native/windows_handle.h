// Windows: what the file and process seams share — a kernel handle (and a
// service manager's) closed when it goes out of scope, and the failure of an
// operation on a path.
#pragma once

#include <windows.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "internal/base/error.h"
#include "internal/platform/native/windows_text.h"

namespace corbastrine::platform {

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) ::CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// A handle of the service manager or of a service.
struct ServiceHandleCloser {
  void operator()(SC_HANDLE h) const {
    if (h != nullptr) ::CloseServiceHandle(h);
  }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

// "<op> <path>: <the system's message for err>".
inline std::unexpected<base::Error> SysFail(std::string_view op, const std::string& path,
                                            DWORD err) {
  return base::Fail(std::string(op) + " " + path + ": " + SystemErrorText(err));
}

}  // namespace corbastrine::platform
