# What every build for Windows x86-64 shares, whichever compiler: the target
# system, where its libraries and headers are found, and the Windows API the
# sources are written against. Included by the toolchain files.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# Only the target's own libraries and headers are found; host programs
# (wine, the shell) are still found on the host.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Windows 10 APIs; windows.h without its rarely used parts and without the
# min/max macros that break std::min.
set(CORBASTRINE_WINDOWS_CXX_FLAGS
    "-D_WIN32_WINNT=0x0A00 -DWIN32_LEAN_AND_MEAN -DNOMINMAX -DUNICODE -D_UNICODE")
