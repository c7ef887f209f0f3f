# Cross build for Windows x86-64 with Debian's MinGW-w64 compilers.
#
# The -posix compilers: the default names use the win32 thread model, which
# gives no std::thread or std::mutex, and Asio needs both. Everything is linked
# statically: a dynamically linked exe needs the compiler's runtime DLLs beside
# it, and wine refuses to start it without them.
include(${CMAKE_CURRENT_LIST_DIR}/windows-target.cmake)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)

# -mbig-obj: Beast's templates give some objects more sections than the
# default object format holds.
set(CMAKE_CXX_FLAGS_INIT "${CORBASTRINE_WINDOWS_CXX_FLAGS} -Wa,-mbig-obj")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest runs the test programs under wine, quietly, in a prefix of this build
# tree's own so that nothing outside it is touched.
find_program(CORBASTRINE_WINE NAMES wine wine64 wine-stable)
if(CORBASTRINE_WINE AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all WINEPREFIX=${CMAKE_BINARY_DIR}/wine
                                    ${CORBASTRINE_WINE})
endif()
