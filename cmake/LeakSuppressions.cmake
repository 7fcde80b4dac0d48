# The third-party leaks of cmake/lsan-suppressions.txt, compiled into each program and test
# program of a sanitizer build (a program's own list is the one the leak check reads, also
# when it is started by hand or by another program).
set(DORVEX_LSAN_LIST ${CMAKE_CURRENT_LIST_DIR}/lsan-suppressions.txt)
set(DORVEX_LSAN_SOURCE ${CMAKE_BINARY_DIR}/generated/lsansuppressions.cpp)
if(DORVEX_SANITIZE)
  file(READ ${DORVEX_LSAN_LIST} DORVEX_LSAN_SUPPRESSIONS)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/lsansuppressions.cpp.in ${DORVEX_LSAN_SOURCE} @ONLY)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${DORVEX_LSAN_LIST})
endif()

function(dorvex_leak_suppressions)
  if(DORVEX_SANITIZE)
    foreach(target ${ARGN})
      target_sources(${target} PRIVATE ${DORVEX_LSAN_SOURCE})
    endforeach()
  endif()
endfunction()
