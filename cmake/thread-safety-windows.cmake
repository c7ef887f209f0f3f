# clang's lock-rule checks (-Wthread-safety) on the Windows sources: clang
# compiles them for the MinGW-w64 target against MinGW-w64's headers and the
# C++ library of its posix thread model, the one the Windows build links
# (clang would otherwise pick the win32 model's, which has no std::mutex).
#
# Nothing is linked, since clang has no linker here for this target: the
# thread-safety-windows preset builds the agent's libraries, whose objects
# are what the check needs. The compiler checks build static libraries for
# the same reason.
include(${CMAKE_CURRENT_LIST_DIR}/windows-target.cmake)

set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_C_COMPILER_TARGET x86_64-w64-windows-gnu)
set(CMAKE_CXX_COMPILER_TARGET x86_64-w64-windows-gnu)
set(CMAKE_AR /usr/bin/x86_64-w64-mingw32-ar)
set(CMAKE_RANLIB /usr/bin/x86_64-w64-mingw32-ranlib)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

file(GLOB CORBASTRINE_MINGW_POSIX_CXX LIST_DIRECTORIES true
     /usr/lib/gcc/x86_64-w64-mingw32/*-posix/include/c++)
if(NOT CORBASTRINE_MINGW_POSIX_CXX)
  message(FATAL_ERROR "no MinGW-w64 posix C++ headers; run scripts/install-deps windows")
endif()
list(GET CORBASTRINE_MINGW_POSIX_CXX 0 stdcxx)
set(CMAKE_CXX_FLAGS_INIT
    "-Wthread-safety ${CORBASTRINE_WINDOWS_CXX_FLAGS} -nostdinc++ -isystem ${stdcxx} -isystem ${stdcxx}/x86_64-w64-mingw32 -isystem ${stdcxx}/backward")
