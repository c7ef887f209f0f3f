/*
 * Converts between UTF-8 and UTF-16 with one call that measures and a second that fills, and
 * builds error messages on top of that conversion.
 */
#include "internal/platform/native/windows_text.h"

#include <windows.h>

namespace corbastrine::platform {

std::wstring Widen(std::string_view utf8) {
  // The system call rejects a length of zero, so empty input returns early.
  if (utf8.empty()) return {};
  // The length is explicit, so no terminator is needed or counted: the two bytes of é give n = 1.
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  }
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                          nullptr, nullptr);
  }
  return out;
}

std::string SystemErrorText(unsigned long code) {
  wchar_t* text = nullptr;
  // The system allocates the buffer, and placeholders such as %1 stay as text, since no arguments
  // are passed.
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;
  // WinHTTP's codes are described by its own module, not by the system's table.
  HMODULE winhttp = code >= 12000 && code < 13000 ? ::GetModuleHandleW(L"winhttp.dll") : nullptr;
  flags |= winhttp != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
  const DWORD n =
      ::FormatMessageW(flags, winhttp, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (n > 0 && text != nullptr) message = Narrow(std::wstring_view(text, n));
  if (text != nullptr) ::LocalFree(text);
  // "Access is denied." with its line break becomes "Access is denied", ready to stand inside a
  // longer message.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  // A code without a text still says something: 12345 gives "error 12345".
  if (message.empty()) message = "error " + std::to_string(code);
  return message;
}

}  // namespace corbastrine::platform
