# Fails when a Windows program holds both kinds of Asio's threads (its POSIX
# and its Windows ones): a sign that its sources disagree on which Asio uses,
# so that the program holds two layouts of the same classes and may start a
# thread as one kind and join it as the other.
#
# Usage: cmake -DNM=<nm> -DPROGRAMS=<program>;... -P one_thread_kind.cmake
foreach(program IN LISTS PROGRAMS)
  execute_process(COMMAND ${NM} -C ${program} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} could not read ${program}")
  endif()
  string(FIND "${symbols}" "asio::detail::posix_thread::" posix)
  string(FIND "${symbols}" "asio::detail::win_thread::" windows)
  if(NOT posix EQUAL -1 AND NOT windows EQUAL -1)
    message(FATAL_ERROR "${program} holds both POSIX and Windows Asio threads")
  endif()
endforeach()
