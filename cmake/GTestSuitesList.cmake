# Run by CTest (see GTestSuites.cmake): lists the suites of DORVEX_PROGRAM and writes
# one add_test per suite, or per case of a suite in DORVEX_CASE_BY_CASE, to
# DORVEX_LIST_FILE.

# A program that is not built, or cannot list its tests, stands as one failing test.
if(NOT EXISTS "${DORVEX_PROGRAM}")
  file(WRITE "${DORVEX_LIST_FILE}" "add_test([==[${DORVEX_PREFIX}NOT_BUILT]==] [==[${DORVEX_PROGRAM}]==])\n")
  return()
endif()
execute_process(COMMAND "${DORVEX_PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${DORVEX_WORKING_DIR}"
  OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  file(WRITE "${DORVEX_LIST_FILE}" "add_test([==[${DORVEX_PREFIX}LISTING_FAILED]==] [==[${DORVEX_PROGRAM}]==] --gtest_list_tests)\n")
  return()
endif()

# A skipped suite or case shows as skipped, but only when nothing in it passed or
# failed: a failure never matches.
set(skipped "\\\\[  PASSED  \\\\] 0 tests\\\\.\\n\\\\[  SKIPPED \\\\] [0-9]+ tests?, listed below:\\n(\\\\[  SKIPPED \\\\] [^\\n]*\\n)*\\n*$")

set(content "")
macro(add_one name filter)
  string(REPLACE "/" "_" report "${name}")
  string(APPEND content
    "add_test([==[${name}]==] [==[${DORVEX_PROGRAM}]==] [==[--gtest_filter=${filter}]==]"
    " [==[--gtest_output=xml:${DORVEX_REPORT_DIR}/${report}.xml]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${DORVEX_WORKING_DIR}]==]"
    " ENVIRONMENT [==[${DORVEX_ENVIRONMENT}]==] SKIP_REGULAR_EXPRESSION \"${skipped}\")\n")
endmacro()

string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
foreach(line IN LISTS lines)
  # "Suite." at the start of a line, perhaps followed by "  # TypeParam = ...";
  # its cases follow indented, perhaps with "  # GetParam() = ...".
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.")
    set(suite ${CMAKE_MATCH_1})
    if(suite MATCHES "^DISABLED_")
      set(suite "")
    endif()
    list(FIND DORVEX_CASE_BY_CASE "${suite}" by_case)
    if(suite AND by_case EQUAL -1)
      add_one("${DORVEX_PREFIX}${suite}" "${suite}.*")
    endif()
  elseif(suite AND NOT by_case EQUAL -1 AND line MATCHES "^  ([A-Za-z0-9_/]+)")
    set(case ${CMAKE_MATCH_1})
    if(NOT case MATCHES "^DISABLED_")
      add_one("${DORVEX_PREFIX}${suite}.${case}" "${suite}.${case}")
    endif()
  endif()
endforeach()
file(WRITE "${DORVEX_LIST_FILE}" "${content}")
