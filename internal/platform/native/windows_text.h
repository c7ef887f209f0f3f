// Windows: UTF-8 and the UTF-16 the system's wide-character calls take, and
// the text of a system error code.
#pragma once

#include <string>
#include <string_view>

namespace corbastrine::platform {

// Invalid sequences become U+FFFD.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The system's message for a Windows error code (GetLastError, WinHTTP's
// 12xxx codes), without its trailing line break.
std::string SystemErrorText(unsigned long code);

}  // namespace corbastrine::platform
