// Whether this Windows program runs under wine, whose WinHTTP falls short of
// Windows' in places the tests name.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

namespace corbastrine::test_support {

inline bool UnderWine() {
#ifdef _WIN32
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace corbastrine::test_support
