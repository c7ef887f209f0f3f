// Windows: what the file and process seams share — a kernel handle closed
// when it goes out of scope, and the failure of an operation on a path.
#pragma once

#include <windows.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/platform/native/windows_text.h"

namespace corbastrine::platform {

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) ::CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// "<op> <path>: <the system's message for err>".
inline std::unexpected<base::Error> SysFail(std::string_view op, const std::string& path,
                                            DWORD err) {
  return base::Fail(std::string(op) + " " + path + ": " + SystemErrorText(err));
}

}  // namespace corbastrine::platform
