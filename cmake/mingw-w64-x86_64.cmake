# Cross build for Windows x86-64 with Debian's MinGW-w64 compilers.
#
# The -posix compilers: the default names use the win32 thread model, which
# gives no std::thread or std::mutex, and Asio needs both. Everything is linked
# statically: a dynamically linked exe needs the compiler's runtime DLLs beside
# it, and wine refuses to start it without them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Only the target's own libraries and headers are found; host programs
# (wine, the shell) are still found on the host.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 APIs; windows.h without its rarely used parts and without the
# min/max macros that break std::min. -mbig-obj: Beast's templates give some
# objects more sections than the default object format holds.
set(CMAKE_CXX_FLAGS_INIT
    "-D_WIN32_WINNT=0x0A00 -DWIN32_LEAN_AND_MEAN -DNOMINMAX -DUNICODE -D_UNICODE -Wa,-mbig-obj")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest runs the test programs under wine, quietly, in a prefix of this build
# tree's own so that nothing outside it is touched.
find_program(CORBASTRINE_WINE NAMES wine wine64 wine-stable)
if(CORBASTRINE_WINE AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all WINEPREFIX=${CMAKE_BINARY_DIR}/wine
                                    ${CORBASTRINE_WINE})
endif()
