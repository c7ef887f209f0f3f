/*
 * Puts a drive in front of a path that starts with exactly one separator, taking it from the
 * environment or the Windows folder, and accepts either source only when it yields a letter and a
 * colon.
 */
#include <windows.h>

#include <string>

#include "internal/platform/files/system_path.h"
#include "internal/platform/native/windows_text.h"

namespace corbastrine::platform {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsDrive(std::wstring_view s) {
  return s.size() == 2 && s[1] == L':' &&
         ((s[0] >= L'A' && s[0] <= L'Z') || (s[0] >= L'a' && s[0] <= L'z'));
}

std::string SystemDrive() {
  wchar_t buf[MAX_PATH];
  DWORD n = ::GetEnvironmentVariableW(L"SystemDrive", buf, MAX_PATH);
  // An unset variable gives n = 0, an empty view that IsDrive rejects; one too long for buf gives
  // the size needed, which the bound stops before buf is read.
  if (n < MAX_PATH && IsDrive(std::wstring_view(buf, n))) return Narrow(std::wstring_view(buf, 2));
  n = ::GetSystemWindowsDirectoryW(buf, MAX_PATH);
  if (n >= 2 && n < MAX_PATH && IsDrive(std::wstring_view(buf, 2))) {
    return Narrow(std::wstring_view(buf, 2));
  }
  return "C:";
}

}  // namespace

std::string OnSystemDrive(std::string path) {
  // "//server/share" and "\\?\..." name their own root; "C:/..." and
  // relative paths are left alone too.
  const bool rooted_without_drive =
      !path.empty() && IsSeparator(path[0]) && (path.size() == 1 || !IsSeparator(path[1]));
  if (!rooted_without_drive) return path;
  return SystemDrive() + path;
}

}  // namespace corbastrine::platform
