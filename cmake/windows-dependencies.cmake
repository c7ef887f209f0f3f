# What the Windows build uses in place of the host's packages: Boost's
# header-only parts from the host's headers, and Boost.JSON and Boost.URL
# compiled from their headers into one library of our own. There is no libcurl or OpenSSL for this
# target; the platform folder uses WinHTTP instead.

# A folder holding only a link to the host's boost headers, so that no other
# host header can be picked up in place of the target's.
set(CORBASTRINE_BOOST_INCLUDE ${CMAKE_BINARY_DIR}/boost-include)
if(NOT EXISTS ${CORBASTRINE_BOOST_INCLUDE}/boost)
  file(MAKE_DIRECTORY ${CORBASTRINE_BOOST_INCLUDE})
  file(CREATE_LINK /usr/include/boost ${CORBASTRINE_BOOST_INCLUDE}/boost SYMBOLIC)
endif()

add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${CORBASTRINE_BOOST_INCLUDE}
  # Asio's sockets
  INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")

# Asio with the same threads, events and thread-local slots in every source
# file: the POSIX ones (winpthreads, as the standard library's threads).
# Left to itself Asio takes them in a file that happened to include
# <pthread.h> (through a standard header) before Boost's configuration, and
# the Windows ones in any other: two layouts of the same classes in one
# program, of which the linker keeps one copy of each inline function. An I/O
# context's timer thread was then started as one kind and joined as the
# other, so it was never waited for, outlived its context and wrote into
# whatever memory came next (heap corruption, timers woken early), as the
# copies the link kept decided. For every source, whatever its target: not
# only those that name Boost::headers.
add_compile_definitions(BOOST_ASIO_HAS_PTHREADS=1)

add_library(corbastrine_boost_sources STATIC ${CMAKE_CURRENT_LIST_DIR}/boost_sources.cpp)
target_link_libraries(corbastrine_boost_sources PUBLIC Boost::headers)
add_library(Boost::json ALIAS corbastrine_boost_sources)
add_library(Boost::url ALIAS corbastrine_boost_sources)
