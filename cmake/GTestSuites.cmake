# One CTest test per GoogleTest suite: the suite's cases run in one process, so the
# process start-up (AddressSanitizer, Qt, a live server set up once per suite) is paid
# once per suite rather than once per case. Each case's result is kept in an XML
# report under test-reports/, and a failing suite's output names its failing cases.
#
# The suites are listed when CTest starts, from the built program, as
# gtest_discover_tests(... DISCOVERY_MODE PRE_TEST) does. A test is named after its
# folder and suite, "server/queue:DeliveryTest": suite names repeat across programs.
#
# CASE_BY_CASE names suites whose cases need a process each: they share state that
# lives for the process (the login throttles), so one case's failed logins would
# hold up the next. Their tests are named "folder:Suite.Case".

set(DORVEX_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/GTestSuitesList.cmake)

function(dorvex_test_suites target)
  cmake_parse_arguments(ARG "" "PREFIX" "ENVIRONMENT;CASE_BY_CASE" ${ARGN})
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(program [==[$<TARGET_FILE:${target}>]==])
set(list_file [==[${list_file}]==])
if(NOT EXISTS \"\${list_file}\" OR \"\${program}\" IS_NEWER_THAN \"\${list_file}\"
   OR \"\${CMAKE_CURRENT_LIST_FILE}\" IS_NEWER_THAN \"\${list_file}\"
   OR [==[${DORVEX_SUITES_SCRIPT}]==] IS_NEWER_THAN \"\${list_file}\")
  set(DORVEX_PROGRAM \"\${program}\")
  set(DORVEX_LIST_FILE \"\${list_file}\")
  set(DORVEX_WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
  set(DORVEX_REPORT_DIR [==[${CMAKE_BINARY_DIR}/test-reports]==])
  set(DORVEX_PREFIX [==[${ARG_PREFIX}]==])
  set(DORVEX_CASE_BY_CASE [==[${ARG_CASE_BY_CASE}]==])
  set(DORVEX_ENVIRONMENT [==[${ARG_ENVIRONMENT}]==])
  include([==[${DORVEX_SUITES_SCRIPT}]==])
endif()
include(\"\${list_file}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
